// The built vocora-mcp-access program, run as a child process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "VocoraMCPAccess/AccessCommands.h"
#include "VocoraMCPKit/capi/vocora_kit.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/Process.h"
#include "tests/testing/TempDir.h"

namespace vocora::access {
namespace {

const std::string kAccessProgram = VOCORA_MCP_ACCESS_PROGRAM;

TEST(AccessProgramTest, IssuesForTheServerBesideItAndReportsMissingDirectories) {
  testing::DataHome home;
  const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", home.path().string()}};
  EXPECT_EQ(testing::runProcess({kAccessProgram, "enable"}, environment).exitStatus, 0);
  const testing::ProcessResult issued = testing::runProcess({kAccessProgram, "issue", "--name", "Codex"}, environment);
  ASSERT_EQ(issued.exitStatus, 0) << issued.standardError;
  const auto config = nlohmann::json::parse(issued.standardOutput);
  EXPECT_EQ(config["mcpServers"]["olvane_fennic_lorrow_history"]["command"],
            std::filesystem::canonical(VOCORA_MCP_PROGRAM).string());

  const testing::ProcessResult help = testing::runProcess({kAccessProgram, "--help"}, {});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.standardOutput, usageText());
  const testing::ProcessResult version = testing::runProcess({kAccessProgram, "--version"}, {});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput, "vocora-mcp-access " + std::string(VOCORA_KIT_VERSION) + "\n");

  const testing::ProcessResult homeless = testing::runProcess({kAccessProgram, "status"}, {{"HOME", "relative"}});
  EXPECT_EQ(homeless.exitStatus, 1);
  EXPECT_EQ(homeless.standardOutput, "");
  EXPECT_EQ(homeless.standardError,
            "vocora-mcp-access: No per-user data folder is known; set XDG_DATA_HOME or HOME to an absolute path.\n");
}

// The token of a connected client goes into the client's file and nowhere else the program writes.
TEST(AccessProgramTest, ConnectWritesTheTokenOnlyIntoTheClientsFile) {
  testing::DataHome data;
  testing::TempDir home;
  const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", data.path().string()},
                                                           {"HOME", home.path().string()}};
  EXPECT_EQ(testing::runProcess({kAccessProgram, "enable"}, environment).exitStatus, 0);
  const testing::ProcessResult connected = testing::runProcess({kAccessProgram, "connect", "claude-code"}, environment);
  ASSERT_EQ(connected.exitStatus, 0) << connected.standardError;
  EXPECT_EQ(connected.standardError, "");
  const auto server = nlohmann::json::parse(testing::readFile(home.path() / ".claude.json"))["mcpServers"]
                                                                                             ["olvane_fennic_lorrow_history"];
  const std::string token = server["env"]["VOCORA_MCP_ACCESS_TOKEN"];
  EXPECT_EQ(server["command"], std::filesystem::canonical(VOCORA_MCP_PROGRAM).string());
  EXPECT_EQ(server["env"]["XDG_DATA_HOME"], data.path().string());
  EXPECT_EQ(connected.standardOutput.find(token), std::string::npos);
  const testing::ProcessResult status = testing::runProcess({kAccessProgram, "status"}, environment);
  EXPECT_NE(status.standardOutput.find("  claude-code     works                      "), std::string::npos);
  EXPECT_EQ(status.standardOutput.find(token), std::string::npos);
}

// The program's own standard input, a pipe here, is not a terminal: discarding an active credential
// is refused without --yes, even with "y" waiting on it, and nothing is asked.
TEST(AccessProgramTest, DiscardWithoutATerminalNeedsYes) {
  testing::DataHome data;
  const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", data.path().string()}};
  const testing::IssuedCredential credential = data.issue();
  const testing::ProcessResult refused =
      testing::runProcess({kAccessProgram, "discard", credential.clientId}, environment, "y\n");
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_EQ(refused.standardError, "vocora-mcp-access: The credential " + credential.clientId +
                                       " (\"Codex\") is active; to discard it without a terminal to ask on, add "
                                       "--yes.\nUsage: vocora-mcp-access discard CLIENT_ID [--yes]\n"
                                       "Run 'vocora-mcp-access help discard' for more.\n");
  const testing::ProcessResult discarded =
      testing::runProcess({kAccessProgram, "discard", credential.clientId, "--yes"}, environment);
  EXPECT_EQ(discarded.exitStatus, 0) << discarded.standardError;
}

}  // namespace
}  // namespace vocora::access
