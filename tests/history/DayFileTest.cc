/*
 * Feeds day files to DayFileDecoder as JSON text and checks which ones it accepts and what it
 * hands back. Most cases start from one valid file built by the fixtures, change a single thing
 * and compare the verdict, so a wrong verdict points at one rule. The decoder also receives the
 * application key and date key that the file's location would supply, and the keys inside the file
 * and its records have to match them. One bad record is enough to reject the whole file.
 */
#include "VocoraMCPKit/history/DayFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "tests/testing/HistoryFixture.h"

namespace vocora {
namespace {

using nlohmann::json;
using testing::makeDayFile;
using testing::makeRecord;

// `times` counts pieces, not bytes, which is what lets the length cases tell the two apart.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A valid file of application "Notes" on 2024-05-01 with two records, the second one to be broken.
json validFile() {
  // The cases break the second record, so a decoder that judged only the first would be caught.
  return makeDayFile("Notes", "2024-05-01",
                     {makeRecord("Notes", "2024-05-01", 1, 736245000), makeRecord("Notes", "2024-05-01", 2, 736245100)});
}

bool accepts(const json& file, std::string_view appKey = "Notes", std::string_view dateKey = "2024-05-01") {
  DayFileDecoder decoder;
  std::vector<StoredRecordView> records;
  return decoder.decode(file.dump(), appKey, dateKey, records);
}

// One row of the table: `apply` edits a fresh valid file in place, and `accepted` is the verdict
// expected afterwards.
struct Mutation {
  const char* name;
  std::function<void(json&)> apply;
  bool accepted;
};

// Sets a key of the second record.
std::function<void(json&)> recordKey(const char* key, json value) {
  // Captures by value because the returned function runs long after this call has ended. The
  // assignment replaces the key or adds it if absent.
  return [key, value](json& f) { f["records"][1][key] = value; };
}
std::function<void(json&)> fileKey(const char* key, json value) {
  return [key, value](json& f) { f[key] = value; };
}
// Separates a missing key from one that is present with a bad value.
std::function<void(json&)> eraseRecordKey(const char* key) {
  return [key](json& f) { f["records"][1].erase(key); };
}

TEST(DayFileDecoder, JudgesEveryKeyAndRule) {
  // One visible character made of five code points and 18 bytes in UTF-8. 500 of them take 9000
  // bytes and must still pass a limit of 500, so the limits count visible characters, not bytes or
  // code points.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const Mutation mutations[] = {
      {"valid as built", [](json&) {}, true},
      {"empty records", fileKey("records", json::array()), true},
      {"unknown keys ignored", [](json& f) { f["extra"] = 1; f["records"][1]["extra"] = nullptr; }, true},
      {"formatVersion 2", fileKey("formatVersion", 2), false},
      {"formatVersion as string", fileKey("formatVersion", "1"), false},
      {"formatVersion 1.5", fileKey("formatVersion", 1.5), false},
      {"formatVersion missing", [](json& f) { f.erase("formatVersion"); }, false},
      {"applicationKey differs from directory", fileKey("applicationKey", "Other"), false},
      {"localDateKey differs from file name", fileKey("localDateKey", "2024-05-02"), false},
      {"applicationName null", fileKey("applicationName", nullptr), false},
      {"applicationName empty", fileKey("applicationName", ""), true},
      {"applicationName 500 characters", fileKey("applicationName", repeat(family, 500)), true},
      {"applicationName 501 characters", fileKey("applicationName", repeat("x", 501)), false},
      {"bundleIdentifier 501 characters", fileKey("bundleIdentifier", repeat("b", 501)), false},
      {"records not an array", fileKey("records", json::object()), false},
      {"record not an object", [](json& f) { f["records"][1] = 5; }, false},
      {"schemaVersion 2", recordKey("schemaVersion", 2), false},
      {"id not a UUID", recordKey("id", "not-a-uuid"), false},
      {"id lower case", recordKey("id", "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"), true},
      {"sessionID not a UUID", recordKey("sessionID", ""), false},
      {"sessionID missing", eraseRecordKey("sessionID"), false},
      {"startedAt as date string", recordKey("startedAt", "2024-05-01T08:30:00Z"), false},
      {"endedAt integer", recordKey("endedAt", 736245100), true},
      {"endedAt before startedAt", recordKey("endedAt", 0), true},
      {"record localDateKey differs", recordKey("localDateKey", "2024-05-02"), false},
      {"record applicationKey differs", recordKey("applicationKey", "Other"), false},
      {"record applicationName differs from file", recordKey("applicationName", "Other"), true},
      {"record bundleIdentifier differs from file", recordKey("bundleIdentifier", ""), true},
      {"timeZoneIdentifier empty", recordKey("timeZoneIdentifier", ""), false},
      {"timeZoneIdentifier unknown zone", recordKey("timeZoneIdentifier", "Mars/Olympus"), true},
      {"timeZoneIdentifier 201 characters", recordKey("timeZoneIdentifier", repeat("z", 201)), false},
      {"source empty", recordKey("source", ""), false},
      {"source 100 characters", recordKey("source", repeat("s", 100)), true},
      {"source 101 characters", recordKey("source", repeat("s", 101)), false},
      {"source of blanks", recordKey("source", "   "), true},
      {"transcript empty", recordKey("originalTranscript", ""), false},
      {"transcript 8000 characters", recordKey("originalTranscript", repeat("a", 8000)), true},
      {"transcript 8001 characters", recordKey("originalTranscript", repeat("a", 8001)), false},
      {"transcript 8000 family emoji", recordKey("originalTranscript", repeat(family, 8000)), true},
      {"transcript 8001 family emoji", recordKey("originalTranscript", repeat(family, 8001)), false},
      {"transcript 8000 ideographs", recordKey("originalTranscript", repeat("\u4F60", 8000)), true},
      {"captureMethodVersion 0", recordKey("captureMethodVersion", 0), false},
      {"captureMethodVersion 7", recordKey("captureMethodVersion", 7), true},
      {"captureMethodVersion true", recordKey("captureMethodVersion", true), false},
      {"record applicationKey 201 characters",
       [](json& f) {
         // The long key goes into the file and into each record, and the loop passes it as the
         // directory key too. Everything agrees, so only its length can cause the rejection.
         const std::string key = repeat("k", 201);
         f["applicationKey"] = key;
         for (auto& r : f["records"]) r["applicationKey"] = key;
       },
       false},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    // Built anew for each row, so no change carries over into the next.
    json file = validFile();
    m.apply(file);
    // Only an overlong key is passed on as the directory key. For "Other" the directory stays
    // "Notes", because passing "Other" along would remove the very mismatch that row tests.
    const std::string key = file.value("applicationKey", "Notes");
    EXPECT_EQ(accepts(file, key.size() > 200 ? key : "Notes"), m.accepted);
  }
}

// Every required key must be spelled out exactly: one byte changed anywhere in a key of the file or
// of a record makes that key missing, and the file is rejected. The same key given twice keeps its
// first value.
TEST(DayFileDecoder, MatchesEveryByteOfEveryKey) {
  const json valid = validFile();
  // Takes the object by value, so the caller's valid file stays intact for the next rename.
  auto withKeyRenamed = [](json object, const std::string& from, const std::string& to) {
    json value = object[from];
    object.erase(from);
    object[to] = value;
    return object;
  };
  for (const bool inRecord : {false, true}) {
    const json& object = inRecord ? valid["records"][1] : valid;
    for (const auto& [key, value] : object.items()) {
      for (std::size_t at = 0; at < key.size(); ++at) {
        std::string renamed = key;
        // Falls back to 'y' when the byte already is 'x', so the renamed key always differs from
        // the original.
        renamed[at] = renamed[at] == 'x' ? 'y' : 'x';
        json file = valid;
        if (inRecord) file["records"][1] = withKeyRenamed(object, key, renamed);
        else file = withKeyRenamed(object, key, renamed);
        // Unknown keys are ignored, so the rejection comes from the key now missing. This relies
        // on the fixtures writing required keys only: an optional key added there would make this
        // assertion fail.
        ASSERT_FALSE(accepts(file)) << key << " as " << renamed;
      }
    }
  }
  // A later duplicate of a key, written into the bytes by hand (the last record's closing brace is
  // the third byte from the end): the first value, which is valid, is the one judged.
  std::string bytes = valid.dump();
  // The offset holds because dump() writes no white space and sorts keys by name, which puts
  // "records" last and ends the text in "}]}". A file key sorting after "records" would shift the
  // position. Text is needed here because a json object cannot hold the same key twice.
  bytes.insert(bytes.size() - 3, ",\"captureMethodVersion\":0");
  DayFileDecoder decoder;
  std::vector<StoredRecordView> records;
  ASSERT_TRUE(decoder.decode(bytes, "Notes", "2024-05-01", records));
  // The appended 0 would have been rejected, so both the acceptance and this 1 show that the first
  // value counts.
  EXPECT_EQ(records[1].captureMethodVersion, 1);
}

TEST(DayFileDecoder, RejectsBytesThatAreNotOneJsonObject) {
  // 1e400 is beyond the range of a double, and the byte FF cannot occur in UTF-8. The object
  // holding only formatVersion 1 is well-formed JSON and fails because the other required keys are
  // missing.
  const char* rejected[] = {"", "[]", "null", "{", "{\"formatVersion\":1}", "{} {}",
                            "{\"formatVersion\":1e400}", "\xFF{}"};
  for (const char* bytes : rejected) {
    SCOPED_TRACE(bytes);
    DayFileDecoder decoder;
    std::vector<StoredRecordView> records;
    EXPECT_FALSE(decoder.decode(bytes, "Notes", "2024-05-01", records));
  }
}

TEST(DayFileDecoder, ComparesKeysAsCanonicallyEquivalentText) {
  // The file spells its key with a combining accent, while the record and the directory use the
  // composed letter. All three must count as the same key.
  const json file = makeDayFile("Cafe\u0301", "2024-05-01", json::array({makeRecord("Caf\u00E9", "2024-05-01", 1, 1)}));
  EXPECT_TRUE(accepts(file, "Caf\u00E9"));
  // Equivalence does not mean dropping accents: the unaccented name is a different key.
  EXPECT_FALSE(accepts(file, "Cafe"));
}

TEST(DayFileDecoder, HandsBackAllFieldsInFileOrder) {
  DayFileDecoder decoder;
  std::vector<StoredRecordView> records;
  ASSERT_TRUE(decoder.decode(validFile().dump(), "Notes", "2024-05-01", records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id.upperText(), testing::recordId(1));
  EXPECT_EQ(records[1].endedAt, 736245100);
  // No test value sets this: the fixture places startedAt ten seconds before endedAt, so 736245100
  // gives 736245090.
  EXPECT_EQ(records[1].startedAt, 736245090);
  EXPECT_EQ(records[1].originalTranscript, "hello world");
  EXPECT_EQ(records[1].sessionID.upperText(), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(records[1].captureMethodVersion, 1);
}

}  // namespace
}  // namespace vocora
