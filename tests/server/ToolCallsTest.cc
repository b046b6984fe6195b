#include "VocoraMCP/ToolCalls.h"

#include <gtest/gtest.h>

#include <set>

#include "VocoraMCP/ToolCatalogue.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"

namespace vocora::server {
namespace {

using nlohmann::json;

TEST(ParseQueryArguments, ReadsEachArgumentByItsRule) {
  const json full = json::parse(R"({"startedAtOrAfter":"a","endedAtBefore":"b","bundleIdentifiers":["x"," y "],
                                    "order":"ascending","limit":10.0,"cursor":"c","text":" \"A b\" "})");
  VocoraMCPTranscriptQuery expected{"a", "b", std::vector<std::string>{"x", " y "}, VocoraMCPTranscriptOrder::ascending,
                                    10, "c", " \"A b\" "};
  EXPECT_EQ(parseQueryArguments(full), expected);
  // Values of another type count as absent where the rule says so.
  EXPECT_EQ(parseQueryArguments(json::parse(R"({"startedAtOrAfter":1,"endedAtBefore":null,"order":1,"cursor":42})")),
            VocoraMCPTranscriptQuery{});
  EXPECT_EQ(parseQueryArguments(json::parse(R"({"bundleIdentifiers":[],"limit":0})")).bundleIdentifiers,
            std::vector<std::string>{});
  EXPECT_EQ(parseQueryArguments(json::parse(R"({"limit":-9223372036854775808})")).limit, INT64_MIN);
  EXPECT_EQ(parseQueryArguments(json::parse(R"({"limit":9223372036854775807})")).limit, INT64_MAX);
  EXPECT_EQ(parseQueryArguments(json::parse(R"({"limit":1e3})")).limit, 1000);
}

TEST(ParseQueryArguments, RefusesWhatTheRulesRefuse) {
  const char* refused[] = {
      R"({"unknown":1})",
      R"({"limit":"10"})",
      R"({"limit":true})",
      R"({"limit":2.5})",
      R"({"limit":null})",
      R"({"limit":9223372036854775808})",
      R"({"limit":1e19})",
      R"({"order":"Ascending"})",
      R"({"bundleIdentifiers":"com.example"})",
      R"({"bundleIdentifiers":null})",
      R"({"bundleIdentifiers":["a",1]})",
      // Taken as absent, a search text of another type would answer with every record.
      R"({"text":null})",
      R"({"text":5})",
      R"({"text":["report"]})",
  };
  for (const char* arguments : refused) {
    SCOPED_TRACE(arguments);
    EXPECT_THROW(parseQueryArguments(json::parse(arguments)), VocoraMCPProtocolError);
  }
}

TEST(ToolErrorResult, KeepsTheWritersEscapingOfSlashes) {
  EXPECT_EQ(toolErrorResult("x", "a/b").decode(),
            json::parse(R"({"content":[{"type":"text","text":"{\"code\":\"x\",\"message\":\"a\\/b\"}"}],"isError":true})"));
}

class CallToolTest : public ::testing::Test {
 protected:
  CallToolTest() : credential_(home_.issue()), service_(home_.paths(), credential_.clientId, credential_.token) {
    testing::writeDayFile(home_.paths().transcriptRoot, "Notes", "2024-05-01",
                          testing::makeDayFile("Notes", "2024-05-01",
                                               json::array({testing::makeRecord("Notes", "2024-05-01", 1, 100),
                                                            testing::makeRecord("Notes", "2024-05-01", 2, 200)})));
  }
  json call(const std::string& params) { return callTool(json::parse(params), service_).decode(); }
  static std::string errorText(const json& result) {
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result.value("isError", false), true);
    return result["content"][0]["text"];
  }

  testing::DataHome home_;
  testing::IssuedCredential credential_;
  VocoraMCPService service_;
};

TEST_F(CallToolTest, WrapsPagesAsStructuredContentAndText) {
  const json result = call(R"({"name":"query_transcripts","arguments":{"limit":1}})");
  ASSERT_EQ(result.size(), 2u);
  const json& page = result["structuredContent"];
  EXPECT_EQ(page["records"].size(), 1u);
  EXPECT_EQ(page["hasMore"], true);
  EXPECT_TRUE(page["nextCursor"].is_string());
  EXPECT_EQ(result["content"], json::array({{{"type", "text"}, {"text", page.dump(2)}}}));
  const json apps = call(R"({"name":"list_transcript_apps","arguments":{"anything":[1]}})");
  EXPECT_EQ(apps["structuredContent"]["applications"][0]["recordCount"], 2);
  // Arguments that are not an object mean no arguments.
  EXPECT_EQ(call(R"({"name":"query_transcripts","arguments":[1]})")["structuredContent"]["records"].size(), 2u);
}

TEST_F(CallToolTest, ReportsFailuresAsErrorResults) {
  const std::string requestFailed = R"({"code":"request_failed","message":"The local history request failed."})";
  struct Case {
    const char* params;
    std::string text;
  } cases[] = {
      {R"({})", R"({"code":"invalid_request","message":"Tool name is required."})"},
      {R"({"name":"Query_Transcripts"})", R"({"code":"unknown_tool","message":"Tool is unavailable."})"},
      {R"({"name":"query_transcripts","arguments":{"limit":0}})", requestFailed},
      {R"({"name":"query_transcripts","arguments":{"extra":1}})", requestFailed},
      {R"({"name":"query_transcripts","arguments":{"startedAtOrAfter":"yesterday"}})", requestFailed},
      {R"({"name":"query_transcripts","arguments":{"text":"\" \""}})", requestFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(errorText(call(c.params)), c.text);
  }
  // The argument check fails before the service is called: only the three calls that reached it are audited.
  EXPECT_EQ(home_.auditLines().size(), 3u);
}

TEST_F(CallToolTest, ShowsAccessRefusalsWithTheirOwnCodeAndMessage) {
  home_.revoke(credential_.clientId);
  for (const char* name : {"list_transcript_apps", "query_transcripts"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorText(call(std::string(R"({"name":")") + name + "\"}")),
              R"({"code":"authorization_unavailable","message":"Authorization is unavailable."})");
  }
  home_.setEnabled(false);
  EXPECT_EQ(errorText(call(R"({"name":"query_transcripts"})")),
            R"({"code":"access_disabled","message":"Local Agent access is disabled."})");
}

TEST(PageSize, AResponseStaysUnderFourMebibytesAndLosesNothing) {
  testing::DataHome home;
  const auto credential = home.issue();
  VocoraMCPService service(home.paths(), credential.clientId, credential.token);
  // 600 transcripts of 8,000 ideographs with quotes and line breaks: about 48 MB on the wire
  // in pages of 500 if nothing were cut.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\u4F60\"\n\u597D";
  for (int day = 1; day <= 6; ++day) {
    const std::string date = "2024-05-0" + std::to_string(day);
    json records = json::array();
    for (int n = 0; n < 100; ++n) records.push_back(testing::makeRecord("Notes", date, day * 1000 + n, day * 1000 + n, "b", text));
    testing::writeDayFile(home.paths().transcriptRoot, "Notes", date, testing::makeDayFile("Notes", date, records, "b"));
  }
  std::set<std::string> seen;
  json arguments = {{"limit", 500}};
  int pages = 0;
  for (;;) {
    const json response = {{"id", 1}, {"jsonrpc", "2.0"}, {"result", callTool({{"name", "query_transcripts"}, {"arguments", arguments}}, service).decode()}};
    const std::string line = response.dump();
    EXPECT_LE(line.size(), 4u * 1024 * 1024);
    const json& page = response["result"]["structuredContent"];
    ASSERT_GT(page["records"].size(), 0u);
    for (const json& r : page["records"]) EXPECT_TRUE(seen.insert(r["id"].get<std::string>()).second);
    ++pages;
    if (!page["hasMore"].get<bool>()) break;
    arguments["cursor"] = page["nextCursor"];
  }
  EXPECT_EQ(seen.size(), 600u);
  EXPECT_GT(pages, 2);
}

TEST(ToolCatalogue, DescribesBothToolsExactly) {
  const json expected = json::parse(R"([
  {"name":"list_transcript_apps","title":"List VocoraMic.app transcript applications",
   "description":"List applications represented in the user's local VocoraMic.app voice transcript history. Does not return transcript text.",
   "inputSchema":{"type":"object","additionalProperties":false},
   "outputSchema":{"type":"object","additionalProperties":false,"required":["applications","skippedFileCount"],
     "properties":{"applications":{"type":"array","items":{"type":"object","additionalProperties":false,
       "required":["applicationName","bundleIdentifier","recordCount","earliestEndedAt","latestEndedAt"],
       "properties":{"applicationName":{"type":"string"},"bundleIdentifier":{"type":"string"},
         "recordCount":{"type":"integer","minimum":0},"earliestEndedAt":{"type":"string","format":"date-time"},
         "latestEndedAt":{"type":"string","format":"date-time"}}}},
       "skippedFileCount":{"type":"integer","minimum":0}}},
   "annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}},
  {"name":"query_transcripts","title":"Query VocoraMic.app transcripts",
   "description":"Read authorized local VocoraMic.app transcript records with optional time, application and text filters. Results are paginated.",
   "inputSchema":{"type":"object","additionalProperties":false,"properties":{
     "startedAtOrAfter":{"type":"string","format":"date-time"},"endedAtBefore":{"type":"string","format":"date-time"},
     "bundleIdentifiers":{"type":"array","maxItems":100,"items":{"type":"string","minLength":1,"maxLength":500}},
     "order":{"type":"string","enum":["ascending","descending"]},
     "limit":{"type":"integer","minimum":1,"maximum":500},"cursor":{"type":"string","maxLength":2048},
     "text":{"type":"string","minLength":1,"maxLength":500,
       "description":"Only records whose transcript contains every word given here, ignoring case and accents; put a phrase in double quotes to find its words together and in order."}}},
   "outputSchema":{"type":"object","additionalProperties":false,"required":["records","nextCursor","hasMore","skippedFileCount"],
     "properties":{"records":{"type":"array","items":{"type":"object","additionalProperties":false,
       "required":["id","startedAt","endedAt","localDateKey","timeZoneIdentifier","applicationName","bundleIdentifier","source","text"],
       "properties":{"id":{"type":"string","format":"uuid"},"startedAt":{"type":"string","format":"date-time"},
         "endedAt":{"type":"string","format":"date-time"},"localDateKey":{"type":"string","pattern":"^\\d{4}-\\d{2}-\\d{2}$"},
         "timeZoneIdentifier":{"type":"string"},"applicationName":{"type":"string"},"bundleIdentifier":{"type":"string"},
         "source":{"type":"string"},"text":{"type":"string"}}}},
       "nextCursor":{"type":["string","null"]},"hasMore":{"type":"boolean"},"skippedFileCount":{"type":"integer","minimum":0}}},
   "annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}}
  ])");
  EXPECT_EQ(toolDescriptors(), expected);
  EXPECT_NE(toolDescriptors().dump().find(R"("pattern":"^\\d{4}-\\d{2}-\\d{2}$")"), std::string::npos);
  EXPECT_EQ(&toolDescriptors(), &toolDescriptors());
}

}  // namespace
}  // namespace vocora::server
