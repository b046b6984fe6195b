// Where a plain access token may show up: in the agent client's environment, and nowhere the
// programs write. Every byte the server writes across its runs (standard output and standard error,
// successful and refused) and every file left in the data home (audit files, access.json) is
// searched for the tokens issued and for the wrong tokens presented.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/Process.h"

namespace vocora {
namespace {

using nlohmann::json;

const std::string kProgram = VOCORA_MCP_PROGRAM;

TEST(SecretsTest, NoTokenInAnythingTheServerWrites) {
  testing::DataHome home;
  testing::writeDayFile(home.paths().transcriptRoot, "notes", "2025-03-01",
                        testing::makeDayFile("notes", "2025-03-01", json::array({testing::makeRecord("notes", "2025-03-01", 1, 762'500'000)})));
  const testing::IssuedCredential first = home.issue("First");
  const testing::IssuedCredential second = home.issue("Second");
  std::string nearMiss = first.token;
  nearMiss.back() = nearMiss.back() == 'A' ? 'B' : 'A';

  const std::string session = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n"
                              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_transcript_apps"}})" "\n"
                              R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"query_transcripts","arguments":{"limit":5}}})" "\n"
                              R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"query_transcripts","arguments":{"limit":0}}})" "\n"
                              R"({"jsonrpc":"2.0","id":5,"method":)" "\n";
  const auto environment = [&](const std::string& clientId, const std::string& token) {
    return home.serverEnvironment({clientId, token});
  };
  struct Run {
    const char* name;
    std::map<std::string, std::string> environment;
    int exitStatus;
  } runs[] = {
      {"valid credential", environment(first.clientId, first.token), 0},
      {"another client's token", environment(second.clientId, first.token), 1},
      {"a token one character off", environment(first.clientId, nearMiss), 1},
      {"a token with a line feed", environment(first.clientId, first.token + "\n"), 1},
      {"the second credential", environment(second.clientId, second.token), 0},
  };
  std::string written;  // every byte the programs wrote
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const testing::ProcessResult result = testing::runProcess({kProgram, "serve"}, run.environment, session);
    EXPECT_EQ(result.exitStatus, run.exitStatus);
    written += result.standardOutput + result.standardError;
  }
  home.revoke(first.clientId);
  home.setEnabled(false);
  const testing::ProcessResult refused = testing::runProcess({kProgram, "serve"}, environment(second.clientId, second.token), session);
  EXPECT_EQ(refused.standardError, "vocora-mcp: Local Agent access is disabled.\n");
  written += refused.standardOutput + refused.standardError;

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.paths().accessRoot)) {
    if (!entry.is_regular_file()) continue;
    written += testing::readFile(entry.path());
    ++files;
  }
  EXPECT_GE(files, 2u);  // access.json and at least one audit day file
  EXPECT_NE(written.find("\"result\":\"allowed\""), std::string::npos);  // the audit was searched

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
