// Reading, validating and rewriting access.json through the store's public operations.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/testing/AccessFixture.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeAccessRecord;
using testing::makeAccessState;
using testing::readFile;
using testing::thrownBy;
using testing::writeAccessState;

// The text thrownBy is expected to give when the call throws nothing, so a case marked with it
// asserts that the state was accepted.
constexpr const char* kLoads = "nothing";
constexpr const char* kInvalid = "storage:invalidAccessState";

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class AccessStateTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared and destroyed in reverse, so tmp must
  // stay first: root, stateFile and store are built from it, and the store is gone before the
  // directory object is. GoogleTest makes a new fixture for each test, so no test sees another's
  // files.
  testing::TempDir tmp;
  fs::path root = tmp / "MCP" / "v1";
  fs::path stateFile = root / "access.json";
  VocoraMCPAuthorizationStore store{root};

  // Uses listing as the probe for a load and drops the returned list. Only whether it throws, and
  // what, matters to the callers.
  std::string loadOutcome() {
    return thrownBy([&] { store.listAuthorizations(); });
  }
};

// Each case changes one valid two-record state and states whether it still loads. The limits are
// tested from both sides, such as 100 and 101 for displayName. Year limits apply after conversion
// to UTC: 9999-12-31T23:30 at -01:00 is 00:30 on 1 January 10000, and 0001-01-01T00:30 at +01:00
// is 23:30 on the last day of year 0, so both are refused although their written years look valid.
TEST_F(AccessStateTest, EveryValidationRule) {
  // Must outlive the table, because the lambda that uses it captures by reference.
  const std::string hex64(64, 'a');
  const struct {
    const char* name;
    // The second argument is the element at index 1 of the authorizations array, not index 0,
    // whatever its name suggests. It refers into the array itself, so writing to it changes the
    // state that is saved.
    std::function<void(json& state, json& first)> mutate;
    const char* expected;
  } cases[] = {
      {"valid state", [](json&, json&) {}, kLoads},
      {"no records", [](json& s, json&) { s["authorizations"] = json::array(); }, kLoads},
      {"unknown keys", [](json& s, json& r) { s["extra"] = {1, 2}; r["note"] = "x"; }, kLoads},
      // schemaVersion
      {"schemaVersion 2", [](json& s, json&) { s["schemaVersion"] = 2; }, kInvalid},
      {"schemaVersion 0", [](json& s, json&) { s["schemaVersion"] = 0; }, kInvalid},
      {"schemaVersion 1.0", [](json& s, json&) { s["schemaVersion"] = 1.0; }, kLoads},
      {"schemaVersion 1.5", [](json& s, json&) { s["schemaVersion"] = 1.5; }, kInvalid},
      {"schemaVersion text", [](json& s, json&) { s["schemaVersion"] = "1"; }, kInvalid},
      {"schemaVersion true", [](json& s, json&) { s["schemaVersion"] = true; }, kInvalid},
      {"schemaVersion missing", [](json& s, json&) { s.erase("schemaVersion"); }, kInvalid},
      // enabled and authorizations
      {"enabled text", [](json& s, json&) { s["enabled"] = "true"; }, kInvalid},
      {"enabled number", [](json& s, json&) { s["enabled"] = 1; }, kInvalid},
      {"enabled missing", [](json& s, json&) { s.erase("enabled"); }, kInvalid},
      {"authorizations object", [](json& s, json&) { s["authorizations"] = json::object(); }, kInvalid},
      {"authorizations missing", [](json& s, json&) { s.erase("authorizations"); }, kInvalid},
      {"record not an object", [](json& s, json&) { s["authorizations"].push_back(1); }, kInvalid},
      // clientId
      {"duplicate clientId", [](json& s, json& r) { s["authorizations"].push_back(r); }, kInvalid},
      {"duplicate clientId in other letter case",
       [](json& s, json&) {
         // The pair needs an identifier with letters in it, since digits have no letter case. This
         // copy spells it abc, and the record pushed after it keeps the spelling makeAccessRecord
         // gives. The state is refused only if identifiers are compared as UUID values; a
         // comparison of the raw text would see two different clients. The changed displayName
         // leaves the identifier as the reason for refusal.
         json copy = makeAccessRecord(0xABC);
         copy["displayName"] = "Other";
         copy["clientId"] = "00000000-0000-4000-8000-000000000abc";
         s["authorizations"].push_back(copy);
         s["authorizations"].push_back(makeAccessRecord(0xABC));
       },
       kInvalid},
      {"clientId lower case", [](json&, json& r) { r["clientId"] = "00000000-0000-4000-8000-00000000000a"; }, kLoads},
      {"clientId with braces",
       [](json&, json& r) { r["clientId"] = "{00000000-0000-4000-8000-000000000001}"; }, kInvalid},
      {"clientId not a UUID", [](json&, json& r) { r["clientId"] = "client-1"; }, kInvalid},
      {"clientId missing", [](json&, json& r) { r.erase("clientId"); }, kInvalid},
      // displayName
      {"displayName empty", [](json&, json& r) { r["displayName"] = ""; }, kInvalid},
      {"displayName of 100", [](json&, json& r) { r["displayName"] = std::string(100, 'n'); }, kLoads},
      {"displayName of 101", [](json&, json& r) { r["displayName"] = std::string(101, 'n'); }, kInvalid},
      {"displayName of 100 clusters, 200 code points",
       [](json&, json& r) { r["displayName"] = repeated("e\u0301", 100); }, kLoads},
      {"displayName of 101 clusters", [](json&, json& r) { r["displayName"] = repeated("e\u0301", 101); }, kInvalid},
      {"displayName blanks kept", [](json&, json& r) { r["displayName"] = "  padded  "; }, kLoads},
      {"displayName number", [](json&, json& r) { r["displayName"] = 7; }, kInvalid},
      {"displayName missing", [](json&, json& r) { r.erase("displayName"); }, kInvalid},
      // integrationIdentifier
      {"integration of 50", [](json&, json& r) { r["integrationIdentifier"] = std::string(50, 'a'); }, kLoads},
      {"integration of 51", [](json&, json& r) { r["integrationIdentifier"] = std::string(51, 'a'); }, kInvalid},
      {"integration empty", [](json&, json& r) { r["integrationIdentifier"] = ""; }, kInvalid},
      {"integration upper case", [](json&, json& r) { r["integrationIdentifier"] = "Codex"; }, kInvalid},
      {"integration underscore", [](json&, json& r) { r["integrationIdentifier"] = "codex_cli"; }, kInvalid},
      {"integration null", [](json&, json& r) { r["integrationIdentifier"] = nullptr; }, kLoads},
      {"integration number", [](json&, json& r) { r["integrationIdentifier"] = 5; }, kInvalid},
      // scope
      {"other scope", [](json&, json& r) { r["scope"] = "transcripts.read"; }, kInvalid},
      {"scope missing", [](json&, json& r) { r.erase("scope"); }, kInvalid},
      // tokenHash and helperExecutablePathHash
      {"tokenHash upper case", [&](json&, json& r) { r["tokenHash"] = std::string(64, 'A'); }, kInvalid},
      {"tokenHash of 63", [&](json&, json& r) { r["tokenHash"] = std::string(63, 'a'); }, kInvalid},
      {"tokenHash of 65", [&](json&, json& r) { r["tokenHash"] = std::string(65, 'a'); }, kInvalid},
      {"tokenHash not hex", [&](json&, json& r) { r["tokenHash"] = std::string(63, 'a') + "g"; }, kInvalid},
      {"tokenHash missing", [](json&, json& r) { r.erase("tokenHash"); }, kInvalid},
      {"helper hash valid", [&](json&, json& r) { r["helperExecutablePathHash"] = hex64; }, kLoads},
      {"helper hash upper case",
       [&](json&, json& r) { r["helperExecutablePathHash"] = std::string(64, 'F'); }, kInvalid},
      {"helper hash null", [](json&, json& r) { r["helperExecutablePathHash"] = nullptr; }, kLoads},
      // createdAt and revokedAt
      {"revoked 1 ms before created", [](json&, json& r) { r["revokedAt"] = "2025-03-01T08:15:30.249Z"; }, kInvalid},
      {"revoked when created", [](json&, json& r) { r["revokedAt"] = "2025-03-01T08:15:30.250Z"; }, kLoads},
      {"revoked null", [](json&, json& r) { r["revokedAt"] = nullptr; }, kLoads},
      {"revoked not a date", [](json&, json& r) { r["revokedAt"] = "later"; }, kInvalid},
      {"created without fraction", [](json&, json& r) { r["createdAt"] = "2025-03-01T08:15:30Z"; }, kLoads},
      {"created with offset", [](json&, json& r) { r["createdAt"] = "2025-03-01T16:15:30.250+08:00"; }, kLoads},
      {"created without zone", [](json&, json& r) { r["createdAt"] = "2025-03-01T08:15:30"; }, kInvalid},
      {"created yesterday", [](json&, json& r) { r["createdAt"] = "yesterday"; }, kInvalid},
      {"created number", [](json&, json& r) { r["createdAt"] = 762510930.25; }, kInvalid},
      {"created missing", [](json&, json& r) { r.erase("createdAt"); }, kInvalid},
      {"created in the UTC year 10000", [](json&, json& r) { r["createdAt"] = "9999-12-31T23:30:00-01:00"; }, kInvalid},
      {"created in the UTC year 0", [](json&, json& r) { r["createdAt"] = "0001-01-01T00:30:00+01:00"; }, kInvalid},
      {"created on the first instant of 0001", [](json&, json& r) { r["createdAt"] = "0001-01-01T00:00:00Z"; }, kLoads},
      {"revoked in the UTC year 10000", [](json&, json& r) { r["revokedAt"] = "9999-12-31T23:30:00-01:00"; }, kInvalid},
      {"revoked on the last millisecond of 9999", [](json&, json& r) { r["revokedAt"] = "9999-12-31T23:59:59.999Z"; },
       kLoads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record under test goes second, after a valid one, so every record is checked. (A case
    // that replaces or grows the array does not touch the record afterwards.)
    json state = makeAccessState(true, {makeAccessRecord(2), makeAccessRecord(1)});
    c.mutate(state, state["authorizations"][1]);
    // Replaces the file left by the previous case. The same store object serves all cases, so the
    // expected results also require it to read the file again on every call.
    writeAccessState(root, state);
    EXPECT_EQ(loadOutcome(), c.expected);
  }
}

// Covers content that fails before or just after parsing: broken JSON, valid JSON of the wrong
// type, an object without authorizations, and text after the closing brace. The last entry has all
// the required members and an unknown key, which is allowed elsewhere, so only the byte 0xFF can
// cause its refusal.
TEST_F(AccessStateTest, FilesThatAreNotAnAccessState) {
  const char* const contents[] = {
      "", "{", "[]", "null", "1", "{\"schemaVersion\":1,\"enabled\":true}", "{\"a\":1} trailing",
      "{\"authorizations\":[],\"enabled\":true,\"schemaVersion\":1,\"x\":\"\xFF\"}",  // not UTF-8
  };
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    // Written as raw bytes, because much of this content could not be produced by serialising a
    // json value.
    testing::writeFile(stateFile, content);
    EXPECT_EQ(loadOutcome(), kInvalid);
    // Asking for the switch alone must validate the whole file. The entry with enabled set to true
    // but no authorizations would otherwise be answered with true.
    EXPECT_EQ(thrownBy([&] { store.isEnabled(); }), kInvalid);
  }
}

TEST_F(AccessStateTest, BrokenFileIsNeverRepaired) {
  json state = makeAccessState(true, {makeAccessRecord(1)});
  // Everything else in the state stays valid, so the version alone has to stop all five operations
  // below.
  state["schemaVersion"] = 2;
  writeAccessState(root, state);
  const std::string before = readFile(stateFile);
  EXPECT_EQ(thrownBy([&] { store.isEnabled(); }), kInvalid);
  // The stored value is true, so this call asks for a real change and would have something to
  // write if the load were not checked first.
  EXPECT_EQ(thrownBy([&] { store.setEnabled(false); }), kInvalid);
  EXPECT_EQ(thrownBy([&] { store.createAuthorization("New", std::nullopt, std::nullopt); }), kInvalid);
  // Names the record that is in the file, so the refusal comes from the state and not from an
  // unknown client.
  EXPECT_EQ(thrownBy([&] { store.revokeAuthorization(*Uuid::parse(testing::accessClientId(1))); }), kInvalid);
  EXPECT_EQ(thrownBy([&] { store.discardAuthorization(*Uuid::parse(testing::accessClientId(1))); }), kInvalid);
  // One comparison after all the calls is enough, since a rewrite by any of them would have to
  // restore the exact bytes to go unnoticed.
  EXPECT_EQ(readFile(stateFile), before);
}

// A file that loads is never rewritten into one that does not: an instant that would be written
// with a five-digit year is refused when read, and a change dated beyond the year 9999 by a wrong
// clock is refused before anything is written.
TEST_F(AccessStateTest, NoChangeWritesAFileThatCannotBeReadAgain) {
  json state = makeAccessState(true, json::array({makeAccessRecord(1)}));
  // In UTC this is 00:30 on 1 January 10000, half an hour past the last year that can be written
  // with four digits.
  state["authorizations"][0]["createdAt"] = "9999-12-31T23:30:00-01:00";
  writeAccessState(root, state);
  const std::string damaged = readFile(stateFile);
  EXPECT_EQ(thrownBy([&] { store.setEnabled(true); }), kInvalid);
  EXPECT_EQ(readFile(stateFile), damaged);

  // Timestamps are seconds held in a double, so adding 0.001 moves one millisecond on, to the
  // first instant of year 10000. At this size, some 2.5e11 seconds, neighbouring doubles are less
  // than 0.0001 apart, so the step is not lost to rounding.
  const double lastMillisecond = *parseTimestamp("9999-12-31T23:59:59.999Z");
  const Uuid recordOne = *Uuid::parse(testing::accessClientId(1));
  const struct {
    const char* name;
    double now;
    const char* expected;
  } clocks[] = {
      {"last millisecond of 9999", lastMillisecond, kLoads},
      {"year 10000", lastMillisecond + 0.001, kInvalid},
      {"far future", 1e15, kInvalid},
  };
  for (const auto& c : clocks) {
    SCOPED_TRACE(c.name);
    // Starts each clock from the same valid file. The accepted case adds a record and revokes
    // record 1, which would otherwise carry over into the next case.
    writeAccessState(root, makeAccessState(true, json::array({makeAccessRecord(1)})));
    const std::string before = readFile(stateFile);
    // The injected clock supplies the time for both changes below. The lambda refers to c, so this
    // store must not outlive the loop iteration.
    VocoraMCPAuthorizationStore clocked(root, [&] { return c.now; });
    EXPECT_EQ(thrownBy([&] { clocked.createAuthorization("New", std::nullopt, std::nullopt); }), c.expected);
    // Runs on the file the creation has just written. With the fixed clock the revocation falls at
    // the last valid millisecond, later than record 1 was created, so the rule that revokedAt is
    // not before createdAt holds.
    EXPECT_EQ(thrownBy([&] { clocked.revokeAuthorization(recordOne); }), c.expected);
    if (std::string_view(c.expected) == kLoads) {
      // Reads through the fixture's store, which was built without the fixed clock, so the check
      // rests on the file alone.
      EXPECT_EQ(loadOutcome(), kLoads);  // what was written reads again
    } else {
      // Covers both refused calls at once, the creation and the revocation.
      EXPECT_EQ(readFile(stateFile), before);
    }
  }
}

TEST_F(AccessStateTest, NoFileMeansAccessOffAndCreatesNothing) {
  EXPECT_FALSE(store.isEnabled());
  EXPECT_TRUE(store.listAuthorizations().empty());
  // Looks at the top of the temporary directory, above MCP/v1, so a parent directory created by a
  // mere read would be noticed too.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(AccessStateTest, SwitchingOnCreatesOwnerOnlyDefaultFile) {
  // Under this mask, files and directories made with the usual default modes would come out as
  // 0644 and 0755. The modes 0600 and 0700 below must therefore be requested by the store and
  // cannot be a gift of the environment.
  testing::ScopedUmask umask(022);
  store.setEnabled(true);
  EXPECT_EQ(testing::permissionsOf(root), 0700);
  EXPECT_EQ(testing::permissionsOf(stateFile), 0600);
  // Compares whole bytes, which fixes the two-space indent, the sorted keys, the empty array
  // written as [] and the absence of a newline at the end.
  EXPECT_EQ(readFile(stateFile),
            "{\n"
            "  \"authorizations\": [],\n"
            "  \"enabled\": true,\n"
            "  \"schemaVersion\": 1\n"
            "}");
  EXPECT_TRUE(store.isEnabled());
  store.setEnabled(false);
  EXPECT_FALSE(store.isEnabled());
}

TEST_F(AccessStateTest, RewriteIsExactSortedAndWithThreeFractionalDigits) {
  // Read with lower-case identifiers, timestamps without fraction or with an offset, null and
  // unknown members; written back in the one canonical form.
  testing::writeFile(stateFile, R"({
  "schemaVersion": 1, "enabled": false, "comment": "ignored",
  "authorizations": [
    {"tokenHash": ")" + sha256Hex("t1") + R"(", "scope": "transcripts.read.all",
     "revokedAt": "2025-03-02T09:00:00.25+09:00", "integrationIdentifier": "codex",
     "helperExecutablePathHash": ")" + std::string(64, 'b') + R"(",
     "displayName": "Codex / CLI", "createdAt": "2025-03-01T08:15:30Z",
     "clientId": "0a1b2c3d-0000-4000-8000-00000000000a", "unknown": [1]},
    {"clientId": "0A1B2C3D-0000-4000-8000-00000000000B", "displayName": "Café",
     "integrationIdentifier": null, "revokedAt": "2025-03-01T23:59:59.999Z", "helperExecutablePathHash": null,
     "scope": "transcripts.read.all", "tokenHash": ")" + sha256Hex("t2") + R"(",
     "createdAt": "2025-03-01T08:15:30.1239Z"}
  ]
})");
  // The input has enabled set to false, so this is a real change, and saving it rewrites both
  // records in full although neither was asked to change.
  store.setEnabled(true);
  // Offsets are converted to UTC: 09:00:00.25+09:00 becomes 00:00:00.250Z. Fractions are padded or
  // cut to three digits, not rounded: .1239 gives .123. Identifiers become upper case, members
  // that were null are left out, and unknown ones are dropped. The slash and the accented letter
  // are written as they are, without escapes.
  EXPECT_EQ(readFile(stateFile), R"({
  "authorizations": [
    {
      "clientId": "0A1B2C3D-0000-4000-8000-00000000000A",
      "createdAt": "2025-03-01T08:15:30.000Z",
      "displayName": "Codex / CLI",
      "helperExecutablePathHash": ")" + std::string(64, 'b') + R"(",
      "integrationIdentifier": "codex",
      "revokedAt": "2025-03-02T00:00:00.250Z",
      "scope": "transcripts.read.all",
      "tokenHash": ")" + sha256Hex("t1") + R"("
    },
    {
      "clientId": "0A1B2C3D-0000-4000-8000-00000000000B",
      "createdAt": "2025-03-01T08:15:30.123Z",
      "displayName": "Café",
      "revokedAt": "2025-03-01T23:59:59.999Z",
      "scope": "transcripts.read.all",
      "tokenHash": ")" + sha256Hex("t2") + R"("
    }
  ],
  "enabled": true,
  "schemaVersion": 1
})");
}

TEST_F(AccessStateTest, PlaceOfTheFileMustHoldARegularFile) {
  // Kept outside root, because the loop deletes root before each case and this file has to survive
  // as the target of the link.
  const fs::path validElsewhere = writeAccessState(tmp / "elsewhere", makeAccessState(true));
  const std::string validBytes = readFile(validElsewhere);
  const struct {
    const char* name;
    // Returns void because ASSERT_EQ needs that in the function that holds it. A failure there
    // leaves only the lambda, not the whole test.
    std::function<void()> place;
    // The two operations have separate expectations. A dangling link is the one entry here where
    // neither throws.
    const char* isEnabled;
    const char* setEnabled;
  } cases[] = {
      {"link to a valid state file", [&] { fs::create_symlink(validElsewhere, stateFile); },
       "storage:invalidPrivatePath", "storage:invalidPrivatePath"},
      {"dangling link", [&] { fs::create_symlink(tmp / "missing.json", stateFile); }, "nothing", "nothing"},
      {"directory", [&] { fs::create_directory(stateFile); }, "storage:invalidPrivatePath",
       "storage:invalidPrivatePath"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(stateFile.c_str(), 0600), 0); }, "storage:invalidPrivatePath",
       "storage:invalidPrivatePath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case placed. Removing a symbolic link this way deletes the link
    // and leaves its target alone. The directory is then made again, since place needs an existing
    // parent.
    fs::remove_all(root);
    fs::create_directories(root);
    c.place();
    // Reading comes before writing because setEnabled replaces the dangling link, after which
    // there would be no link left to read. For the FIFO the call must also return: a plain
    // blocking open for reading would wait for a writer that does not exist here.
    EXPECT_EQ(thrownBy([&] { store.isEnabled(); }), c.isEnabled);
    EXPECT_EQ(thrownBy([&] { store.setEnabled(true); }), c.setEnabled);
    if (std::string_view(c.setEnabled) == "nothing") {
      // symlink_status reports on the entry itself. The ordinary status call would follow a link
      // and accept one that points to a regular file, so it could not show that the link is gone.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stateFile)));
      EXPECT_TRUE(store.isEnabled());
    }
    EXPECT_EQ(readFile(validElsewhere), validBytes);
  }
  EXPECT_FALSE(fs::exists(tmp / "missing.json"));  // a dangling link is replaced, never followed
}

}  // namespace
}  // namespace vocora
