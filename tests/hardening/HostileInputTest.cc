// Input shapes that coverage-guided fuzzing reaches only slowly: nesting far beyond any real request
// or day file, bytes that are not text, numbers outside every range, and lines of many megabytes.
// Each must end in an answer (or a rejected file), never in a crash, and must not disturb what
// comes after it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCP/StdioServer.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/DayFile.h"
#include "tests/testing/AccessFixture.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

using nlohmann::json;

const std::string kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// `depth` arrays one inside the other: [[[...]]].
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` objects one inside the other: {"a":{"a":...{}}}.
std::string nestedObjects(std::size_t depth) {
  std::string text;
  text.reserve(depth * 6 + 2);
  for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  text.append(depth - 1, '}');
  return text;
}

class HostileRequestTest : public ::testing::Test {
 protected:
  HostileRequestTest() : credential_(home_.issue()), service_(home_.paths(), credential_.clientId, credential_.token) {
    testing::writeDayFile(home_.paths().transcriptRoot, "notes", "2025-03-01",
                          testing::makeDayFile("notes", "2025-03-01", json::array({testing::makeRecord("notes", "2025-03-01", 1, 762'500'000)})));
  }

  std::string respond(std::string_view line) {
    const std::optional<json> response = server_.handleLine(line);
    return response ? server::encodeMessage(*response) : "";
  }

  // Everything the session writes for `input`, run over real descriptors.
  std::string session(const std::string& input) {
    const auto in = home_.path() / "input";
    const auto out = home_.path() / "output";
    testing::writeFile(in, input);
    const int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    server_.run(inFd, outFd);
    ::close(inFd);
    ::close(outFd);
    std::string output = testing::readFile(out);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return output;
  }

  testing::DataHome home_;
  testing::IssuedCredential credential_;
  VocoraMCPService service_;
  server::VocoraMCPStdioServer server_{service_};
};

// Parsing, copying (the id is echoed), destroying and encoding a nlohmann value all recurse once per
// level somewhere; 100,000 levels would overflow the stack. Such lines are answered as unparseable.
TEST_F(HostileRequestTest, AnswersAbsurdNestingAsAParseError) {
  constexpr std::size_t kDepth = 100'000;
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"arrays in the id", R"({"jsonrpc":"2.0","id":)" + nestedArrays(kDepth) + R"(,"method":"ping"})"},
      {"objects in the id", R"({"jsonrpc":"2.0","id":)" + nestedObjects(kDepth) + R"(,"method":"ping"})"},
      {"id of a notification-like request", R"({"jsonrpc":"2.0","method":"ping","x":)" + nestedArrays(kDepth) + "}"},
      {"params of initialize",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + nestedObjects(kDepth) + "}"},
      {"arguments of a tool call",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"query_transcripts","arguments":{"cursor":)" +
           nestedArrays(kDepth) + "}}}"},
      {"arguments of the listing",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_transcript_apps","arguments":)" +
           nestedObjects(kDepth) + "}}"},
      {"a batch", nestedArrays(kDepth)},
      {"unclosed", std::string(kDepth, '[')},
      {"unclosed objects", [] {
         std::string s;
         for (std::size_t i = 0; i < kDepth; ++i) s += "{\"a\":";
         return s;
       }()},
  };
  const std::size_t audited = home_.auditLines().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(respond(c.line), kParseError);
    EXPECT_EQ(respond(kPing), kPong);
  }
  EXPECT_EQ(home_.auditLines().size(), audited);  // nothing reached the service
}

// Brackets inside strings are text, not nesting; and the deepest value allowed still comes back.
TEST_F(HostileRequestTest, CountsOnlyRealNesting) {
  const std::size_t limit = server::VocoraMCPStdioServer::kMaxNestingDepth;
  const std::string bracketsInText = std::string(100'000, '[') + "\\\"" + std::string(100'000, '{');
  EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":")" + bracketsInText + R"(","method":"ping"})"),
            R"({"id":")" + bracketsInText + R"(","jsonrpc":"2.0","result":{}})");
  // The message object itself is one level, so its id may hold limit - 1 more.
  const std::string deepest = nestedArrays(limit - 1);
  EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":)" + deepest + R"(,"method":"ping"})"),
            R"({"id":)" + deepest + R"(,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":)" + nestedArrays(limit) + R"(,"method":"ping"})"), kParseError);
  EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":)" + nestedObjects(limit) + R"(,"method":"ping"})"), kParseError);
}

// A line of 50 MB is read, parsed and echoed whole; one of 50 MB of bytes that are not text is
// refused; neither disturbs the lines around it.
TEST_F(HostileRequestTest, SurvivesLinesOfFiftyMegabytes) {
  constexpr std::size_t kSize = 50'000'000;
  const std::string hugeId(kSize, 'x');
  const std::string hugeCursor =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"query_transcripts","arguments":{"cursor":")" +
      std::string(1'000'000, 'A') + R"("}}})";
  const std::string input = kPing + "\n" + std::string(kSize, '\xFF') + "\n" + R"({"jsonrpc":"2.0","id":")" + hugeId +
                            R"(","method":"ping"})" + "\n" + hugeCursor + "\n" + kPing;
  const std::string failed =
      R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"code\":\"request_failed\",\"message\":\"The local history request failed.\"}","type":"text"}],"isError":true}})";
  const std::string output = session(input);
  EXPECT_TRUE(output == kPong + "\n" + kParseError + "\n" + R"({"id":")" + hugeId + R"(","jsonrpc":"2.0","result":{}})" +
                            "\n" + failed + "\n" + kPong + "\n")
      << "output of " << output.size() << " bytes begins " << output.substr(0, 300);
  // The oversized cursor was refused by the history store, and audited as an error.
  const json event = json::parse(home_.auditLines().back());
  EXPECT_EQ(event["result"], "error");
  EXPECT_EQ(event["reasonCode"], "request_failed");
}

// Day files as a careless or hostile writer might leave them. The decoder judges each whole.
TEST(HostileDayFileTest, RejectsOrAcceptsEachShapeWhole) {
  const json valid = testing::makeDayFile("notes", "2025-03-01",
                                          json::array({testing::makeRecord("notes", "2025-03-01", 1, 762'500'000)}));
  const std::string text = valid.dump();
  // `valid` with the first occurrence of `from` replaced by `to`.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = text;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
  };
  const std::string endedAt = "\"endedAt\":762500000";
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
    std::string transcript;  // of the one record, when accepted
  } cases[] = {
      {"valid", text, true, "hello world"},
      {"arrays nested 100,000 deep under an unknown key", "{\"x\":" + nestedArrays(100'000) + "," + text.substr(1), false, ""},
      {"objects nested 100,000 deep in a record", replaced("\"schemaVersion\":1", "\"x\":" + nestedObjects(100'000) + ",\"schemaVersion\":1"), false, ""},
      {"nested 100,000 deep, unclosed", std::string(100'000, '['), false, ""},
      {"invalid UTF-8 in the transcript", replaced("hello world", "hello \xC3\x28 world"), false, ""},
      {"a lone surrogate encoded as UTF-8", replaced("hello world", "hello \xED\xA0\x80"), false, ""},
      {"invalid UTF-8 under an unknown key", "{\"x\":\"\xFF\xFE\"," + text.substr(1), false, ""},
      {"a raw NUL byte inside a string", replaced("hello world", std::string("hello\0world", 11)), false, ""},
      {"a NUL byte after the object", text + std::string(1, '\0'), false, ""},
      {"an escaped NUL inside the transcript", replaced("hello world", "hello\\u0000world"), true, std::string("hello\0world", 11)},
      {"a byte-order mark before the object", "\xEF\xBB\xBF" + text, false, ""},
      {"endedAt 1e400", replaced(endedAt, "\"endedAt\":1e400"), false, ""},
      {"endedAt -1e400", replaced(endedAt, "\"endedAt\":-1e400"), false, ""},
      {"endedAt 1e-400, below the smallest double", replaced(endedAt, "\"endedAt\":1e-400"), false, ""},
      {"formatVersion beyond 64 bits", replaced("\"formatVersion\":1", "\"formatVersion\":18446744073709551617"), false, ""},
      {"formatVersion 1.0", replaced("\"formatVersion\":1", "\"formatVersion\":1.0"), false, ""},
      {"captureMethodVersion 2^63", replaced("\"captureMethodVersion\":1", "\"captureMethodVersion\":9223372036854775808"), false, ""},
      {"empty", "", false, ""},
      {"only white space", "   \n", false, ""},
      {"two objects", text + text, false, ""},
  };
  DayFileDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StoredRecordView> records;
    ASSERT_EQ(decoder.decode(c.bytes, "notes", "2025-03-01", records), c.accepted);
    if (c.accepted) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].originalTranscript, c.transcript);
    }
  }
}

// The same shapes on disk, beside a valid file: the scan counts each rejected file and loses
// nothing of the valid one.
TEST(HostileDayFileTest, ScanCountsEveryRejectedFileAndKeepsTheRest) {
  testing::DataHome home;
  const auto& root = home.paths().transcriptRoot;
  testing::writeDayFile(root, "notes", "2025-03-01",
                        testing::makeDayFile("notes", "2025-03-01", json::array({testing::makeRecord("notes", "2025-03-01", 1, 762'500'000)})));
  const std::vector<std::string> hostile = {
      "{\"x\":" + nestedArrays(100'000) + "}", "\xEF\xBB\xBF{}", std::string("{\"a\":\"\0\"}", 9), "{\"a\":1e400}",
      "\xFF\xFE{}", std::string(100'000, '{')};
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    testing::writeFile(root / "notes" / ("2025-04-0" + std::to_string(i + 1) + ".json"), hostile[i]);
  }
  const VocoraMCPTranscriptPage page = VocoraMCPHistoryStore(root).query({});
  EXPECT_EQ(page.skippedFileCount, static_cast<std::int64_t>(hostile.size()));
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0].id, testing::recordId(1));
}

// access.json is the owner's, but a broken one must fail cleanly, whatever its shape; deep nesting
// under a key the format does not know is ignored like any other unknown member.
TEST(HostileAccessStateTest, JudgesAbsurdShapesWithoutCrashing) {
  const struct {
    const char* name;
    std::string bytes;
    std::string thrown;
  } cases[] = {
      {"arrays nested 100,000 deep under an unknown key",
       "{\"x\":" + nestedArrays(100'000) + R"(,"schemaVersion":1,"enabled":true,"authorizations":[]})", "nothing"},
      {"objects nested 100,000 deep under an unknown key",
       "{\"x\":" + nestedObjects(100'000) + R"(,"schemaVersion":1,"enabled":true,"authorizations":[]})", "nothing"},
      {"authorizations nested 100,000 deep",
       R"({"schemaVersion":1,"enabled":true,"authorizations":)" + nestedArrays(100'000) + "}", "storage:invalidAccessState"},
      {"unclosed", std::string(100'000, '{'), "storage:invalidAccessState"},
      {"invalid UTF-8", "{\"x\":\"\xFF\"," R"("schemaVersion":1,"enabled":true,"authorizations":[]})",
       "storage:invalidAccessState"},
      {"a NUL byte", std::string("{\0}", 3), "storage:invalidAccessState"},
      {"schemaVersion 1e400", R"({"schemaVersion":1e400,"enabled":true,"authorizations":[]})", "storage:invalidAccessState"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DataHome home;
    testing::writeFile(home.paths().accessRoot / "access.json", c.bytes);
    const VocoraMCPAuthorizationStore store(home.paths());
    EXPECT_EQ(testing::thrownBy([&] { EXPECT_TRUE(store.isEnabled()); }), c.thrown);
  }
}

}  // namespace
}  // namespace vocora
