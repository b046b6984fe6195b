// Transcript pages as tool results: encoded once, byte for byte what the server has always sent,
// and cut by a page budget without losing or repeating a record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VocoraMCP/ToolCalls.h"
#include "VocoraMCP/TranscriptPageEncoder.h"
#include "VocoraMCPKit/history/Cursor.h"
#include "VocoraMCPKit/history/HistoryJson.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"

namespace vocora::server {
namespace {

using nlohmann::json;

VocoraMCPTranscriptRecord recordWithText(std::string text) {
  return {"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:10.000Z",
          "2024-05-01", "Europe/Berlin", "Notes", "com.example.notes", "dictation", std::move(text)};
}

// The page as the server wrote it before pages were encoded in one pass: through nlohmann::json.
std::string throughJsonValues(const VocoraMCPTranscriptPage& page) { return toolSuccessResult(toJson(page)).encode(); }

std::string encodedOnce(const VocoraMCPTranscriptPage& page, std::optional<std::size_t> budget = std::nullopt) {
  TranscriptPageEncoder encoder(budget);
  for (const VocoraMCPTranscriptRecord& record : page.records) EXPECT_TRUE(encoder.add(record));
  return std::move(encoder).result(page).encode();
}

TEST(TranscriptPageEncoder, WritesExactlyWhatTheJsonWriterWrites) {
  VocoraMCPTranscriptRecord hostile = recordWithText(
      "quote \" backslash \\ slash / crlf \r\n tab \t bell \x07 unit \x1f del \x7f b \b f \f "
      "\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x8E\xA4");
  hostile.applicationName = "A \"quoted\" \\ name";
  hostile.bundleIdentifier = "";
  hostile.timeZoneIdentifier = "America/Argentina/Buenos_Aires";
  struct Case {
    const char* name;
    VocoraMCPTranscriptPage page;
  } cases[] = {
      {"empty, last", {{}, std::nullopt, false, 0}},
      {"one record", {{recordWithText("hello")}, std::nullopt, false, 3}},
      {"hostile texts, more to come",
       {{hostile, recordWithText(""), hostile}, "eyJ2IjoxLCJlbmRlZEF0IjoxfQ", true, INT64_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodedOnce(c.page), throughJsonValues(c.page));
    // A budget that the page keeps within changes nothing.
    EXPECT_EQ(encodedOnce(c.page, 1'000'000), throughJsonValues(c.page));
  }
}

// Bytes that are not UTF-8 are refused, as the JSON writer refuses them, in any of a record's texts
// and however far into the page; what the encoder already holds stays as it was.
TEST(TranscriptPageEncoder, RefusesWhatIsNotUtf8AsTheJsonWriterDoes) {
  for (const char* bytes : {"\xC3", "ok \xFF", "\xED\xA0\x80 surrogate", "\xF0\x9F\x8E"}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    VocoraMCPTranscriptRecord bad = recordWithText("fine");
    bad.source = bytes;
    EXPECT_THROW((void)toJson(VocoraMCPTranscriptPage{{bad}, std::nullopt, false, 0}).dump(), json::type_error);
    TranscriptPageEncoder encoder(std::nullopt);
    ASSERT_TRUE(encoder.add(recordWithText("first")));
    EXPECT_THROW((void)encoder.add(bad), std::invalid_argument);
    const VocoraMCPTranscriptPage page{{recordWithText("first")}, std::nullopt, false, 0};
    EXPECT_EQ(std::move(encoder).result(page).encode(), throughJsonValues(page));
  }
}

TEST(TranscriptPageEncoder, ARecordLongerThanTheBudgetComesAlone) {
  TranscriptPageEncoder encoder(2000);
  EXPECT_TRUE(encoder.add(recordWithText(std::string(5000, 'x'))));
  EXPECT_FALSE(encoder.add(recordWithText("short")));
  // What was refused left nothing behind.
  VocoraMCPTranscriptPage page{{recordWithText(std::string(5000, 'x'))}, "cursor", true, 0};
  EXPECT_EQ(std::move(encoder).result(page).encode(), throughJsonValues(page));
}

// The budget is spent to the byte: a page whose text, at its longest frame (a cursor of the
// longest length, the longest count), is exactly the budget takes its records, and not one more.
TEST(TranscriptPageEncoder, SpendsTheBudgetToTheByte) {
  std::vector<VocoraMCPTranscriptRecord> records;
  for (const char* text : {"plain", "with \"quotes\" and\nlines", "\xE6\xBC\xA2\xE5\xAD\x97 \x01"}) {
    records.push_back(recordWithText(text));
  }
  for (std::size_t n = 1; n <= records.size(); ++n) {
    SCOPED_TRACE(n);
    VocoraMCPTranscriptPage page{{records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n)},
                                 std::string(kMaxEncodedCursorLength, 'A'), true, INT64_MIN};
    const std::size_t textSize = toJson(page).dump(2).size();
    for (const std::size_t budget : {textSize, textSize - 1}) {
      TranscriptPageEncoder encoder(budget);
      std::size_t taken = 0;
      for (const VocoraMCPTranscriptRecord& record : records) {
        if (!encoder.add(record)) break;
        ++taken;
      }
      EXPECT_EQ(taken, budget == textSize || n == 1 ? n : n - 1) << budget;
    }
  }
}

// A history of three applications over five days with texts from 20 to 1,500 characters, some of
// them with quotes and line breaks that the text content writes escaped, one of 4,000 characters,
// and ties on endedAt.
class PageBudgetTest : public ::testing::Test {
 protected:
  PageBudgetTest() : credential_(home_.issue()), service_(home_.paths(), credential_.clientId, credential_.token) {
    int n = 0;
    for (const char* app : {"Notes", "Mail", "Chat"}) {
      for (int day = 1; day <= 5; ++day) {
        const std::string date = "2024-05-0" + std::to_string(day);
        json records = json::array();
        for (int i = 0; i < 4; ++i) {
          ++n;
          std::string text(static_cast<std::size_t>(20 + (n * 389) % 1500), static_cast<char>('a' + n % 26));
          if (n % 3 == 0) text += "\"line\"\nbreak";
          if (n == 17) text = std::string(4000, 'L');
          const double endedAt = 736'000'000 + day * 86'400 + i * 600 + (n % 5 == 0 ? 0 : n);
          records.push_back(testing::makeRecord(app, date, n, endedAt, std::string("com.example.") + app, text));
        }
        testing::writeDayFile(home_.paths().transcriptRoot, app, date,
                              testing::makeDayFile(app, date, records, std::string("com.example.") + app));
      }
    }
  }

  json call(const json& arguments, std::optional<std::size_t> budget) {
    return callTool({{"name", "query_transcripts"}, {"arguments", arguments}}, service_, {budget}).decode();
  }

  // Every record the query's pages hold, following the cursor, with each page's text content.
  std::vector<std::string> readAll(json arguments, std::optional<std::size_t> budget, std::vector<std::string>* texts) {
    std::vector<std::string> ids;
    for (;;) {
      const json result = call(arguments, budget);
      EXPECT_FALSE(result.contains("isError")) << result.dump();
      const json& page = result["structuredContent"];
      texts->push_back(result["content"][0]["text"]);
      EXPECT_FALSE(page["records"].empty());
      for (const json& record : page["records"]) ids.push_back(record["id"]);
      if (!page["hasMore"].get<bool>()) break;
      arguments["cursor"] = page["nextCursor"];
    }
    return ids;
  }

  testing::DataHome home_;
  testing::IssuedCredential credential_;
  VocoraMCPService service_;
};

TEST_F(PageBudgetTest, PagesCutByTheBudgetContinueExactlyAfterTheirLastRecord) {
  constexpr std::size_t kBudget = 3000;
  const json queries[] = {
      json::object(),
      {{"order", "ascending"}},
      {{"bundleIdentifiers", {"com.example.Mail", "com.example.Chat"}}},
      {{"order", "ascending"}, {"startedAtOrAfter", "2024-05-03T00:00:00Z"}, {"endedAtBefore", "2024-05-05T00:00:00Z"}},
      {{"limit", 3}, {"bundleIdentifiers", {"com.example.Notes"}}},
  };
  for (const json& query : queries) {
    SCOPED_TRACE(query.dump());
    // The same records in one unbudgeted page of up to 500.
    json whole = query;
    whole["limit"] = 500;
    std::vector<std::string> unbudgetedTexts;
    const std::vector<std::string> expected = readAll(whole, std::nullopt, &unbudgetedTexts);
    ASSERT_EQ(unbudgetedTexts.size(), 1u);

    std::vector<std::string> texts;
    EXPECT_EQ(readAll(query, kBudget, &texts), expected);
    EXPECT_GT(texts.size(), 2u);
    for (const std::string& text : texts) {
      const std::size_t records = json::parse(text)["records"].size();
      // Only the record longer than the budget makes a page over it, alone.
      if (text.size() > kBudget) {
        EXPECT_EQ(records, 1u);
      }
      if (text.find(std::string(4000, 'L')) != std::string::npos) {
        EXPECT_EQ(records, 1u);
      }
    }
  }
}

TEST_F(PageBudgetTest, WithoutABudgetPagesAreExactlyAsBefore) {
  for (const json& query : {json::object(), json{{"limit", 500}}, json{{"limit", 7}, {"order", "ascending"}}}) {
    SCOPED_TRACE(query.dump());
    VocoraMCPTranscriptQuery q = parseQueryArguments(query);
    const std::string encoded = callTool({{"name", "query_transcripts"}, {"arguments", query}}, service_).encode();
    EXPECT_EQ(encoded, throughJsonValues(service_.query(q)));
  }
}

// A search read to its end in small pages: every record that matches, once and in order, and no
// other. The records that match (every third, ending "line" and "break" in quotes and on two
// lines) are picked out of the whole history by their numbers, not by the search.
TEST_F(PageBudgetTest, ASearchPagedToItsEndGivesEveryMatchOnceInOrder) {
  for (const char* order : {"descending", "ascending"}) {
    SCOPED_TRACE(order);
    std::vector<std::string> unused;
    std::vector<std::string> expected;
    for (const std::string& id : readAll({{"limit", 500}, {"order", order}}, std::nullopt, &unused)) {
      if (std::stoi(id.substr(24), nullptr, 16) % 3 == 0) expected.push_back(id);
    }
    ASSERT_EQ(expected.size(), 20u);
    for (const char* text : {"LINE", "break \"line\"", "\u201Cline\" BREAK"}) {
      SCOPED_TRACE(text);
      std::vector<std::string> texts;
      EXPECT_EQ(readAll({{"text", text}, {"order", order}}, 1500, &texts), expected);
      EXPECT_GT(texts.size(), 5u);
    }
  }
}

}  // namespace
}  // namespace vocora::server
