// Where a plain access token may show up: in the configuration that `vocora-mcp-access issue` prints
// once, at the place where the agent client reads it, and nowhere else. Every byte the programs
// write (standard output and standard error of the access commands and of the server's runs,
// successful and refused) and every file left in the data home (access.json, audit files) is
// searched for the tokens issued and for the wrong tokens presented.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/Process.h"

namespace vocora {
namespace {

using nlohmann::json;

const std::string kProgram = VOCORA_MCP_PROGRAM;
const std::string kAccessProgram = VOCORA_MCP_ACCESS_PROGRAM;

// Occurrences of `needle` in `haystack`.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(SecretsTest, TokenOnlyInTheOneTimeConfiguration) {
  testing::DataHome home;
  testing::writeDayFile(home.paths().transcriptRoot, "notes", "2025-03-01",
                        testing::makeDayFile("notes", "2025-03-01", json::array({testing::makeRecord("notes", "2025-03-01", 1, 762'500'000)})));
  const std::map<std::string, std::string> accessEnvironment = {{"XDG_DATA_HOME", home.path().string()}};
  std::string written;  // every byte the programs wrote, except the configurations
  const auto access = [&](const std::vector<std::string>& arguments, int exitStatus = 0) {
    std::vector<std::string> argv = {kAccessProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testing::ProcessResult result = testing::runProcess(argv, accessEnvironment);
    EXPECT_EQ(result.exitStatus, exitStatus) << arguments[0] << ": " << result.standardError;
    return result;
  };
  const auto keep = [&](const testing::ProcessResult& result) { written += result.standardOutput + result.standardError; };

  keep(access({"enable"}));
  // The two forms of the configuration, each holding its token exactly once, as the client's value.
  const testing::ProcessResult jsonIssue = access({"issue", "--name", "First", "--format", "json"});
  const json env = json::parse(jsonIssue.standardOutput)["mcpServers"]["olvane_fennic_lorrow_history"]["env"];
  const testing::IssuedCredential first{env["VOCORA_MCP_CLIENT_ID"], env["VOCORA_MCP_ACCESS_TOKEN"]};
  EXPECT_EQ(count(jsonIssue.standardOutput, first.token), 1u);
  written += jsonIssue.standardError;  // the notice of the issue, which must not repeat the token
  const testing::ProcessResult tomlIssue = access({"issue", "--name", "Second", "--format", "toml"});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(tomlIssue.standardOutput, match,
                                std::regex(R"re(VOCORA_MCP_CLIENT_ID = "([0-9a-f-]{36})", VOCORA_MCP_ACCESS_TOKEN = "([A-Za-z0-9_-]{43})")re")))
      << tomlIssue.standardOutput;
  const testing::IssuedCredential second{match[1], match[2]};
  EXPECT_EQ(count(tomlIssue.standardOutput, second.token), 1u);
  written += tomlIssue.standardError;
  keep(access({"issue", "--name", "First"}, 1));  // refused: the name is taken
  keep(access({"status"}, 1));  // 1: without HOME, the clients' files cannot be checked
  keep(access({"list"}));
  keep(access({"list", "--json"}));

  std::string nearMiss = first.token;
  nearMiss.back() = nearMiss.back() == 'A' ? 'B' : 'A';
  const std::string session = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n"
                              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_transcript_apps"}})" "\n"
                              R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"query_transcripts","arguments":{"limit":5}}})" "\n"
                              R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"query_transcripts","arguments":{"limit":0}}})" "\n"
                              R"({"jsonrpc":"2.0","id":5,"method":)" "\n";
  const auto serve = [&](const std::string& clientId, const std::string& token, int exitStatus) {
    const testing::ProcessResult result = testing::runProcess({kProgram, "serve"}, home.serverEnvironment({clientId, token}), session);
    EXPECT_EQ(result.exitStatus, exitStatus);
    keep(result);
    return result;
  };
  EXPECT_NE(serve(first.clientId, first.token, 0).standardOutput.find("\"structuredContent\""), std::string::npos);
  serve(second.clientId, first.token, 1);       // another client's token
  serve(first.clientId, nearMiss, 1);           // one character off
  serve(first.clientId, first.token + "\n", 1);  // with a line feed
  serve(second.clientId, second.token, 0);
  keep(access({"revoke", first.clientId}));
  serve(first.clientId, first.token, 1);
  keep(access({"discard", first.clientId}));
  keep(access({"disable"}));
  EXPECT_EQ(serve(second.clientId, second.token, 1).standardError, "vocora-mcp: Local Agent access is disabled.\n");

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.paths().accessRoot)) {
    if (!entry.is_regular_file()) continue;
    written += testing::readFile(entry.path());
    ++files;
  }
  EXPECT_GE(files, 2u);                                                // access.json and an audit day file
  EXPECT_NE(written.find("\"result\":\"allowed\""), std::string::npos);  // the audit was searched
  EXPECT_NE(written.find(second.clientId), std::string::npos);         // and the listings

  for (const std::string& secret : {first.token, second.token, nearMiss}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(written.find(secret), std::string::npos);
    // Nor a large part of it: half a token is as good as a hint.
    EXPECT_EQ(written.find(secret.substr(0, secret.size() / 2)), std::string::npos);
    EXPECT_EQ(written.find(secret.substr(secret.size() / 2)), std::string::npos);
  }
}

}  // namespace
}  // namespace vocora
