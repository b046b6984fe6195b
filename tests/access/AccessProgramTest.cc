// The built vocora-mcp-access program, run as a child process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "VocoraMCPAccess/AccessCommands.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/Process.h"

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

  const testing::ProcessResult homeless = testing::runProcess({kAccessProgram, "status"}, {{"HOME", "relative"}});
  EXPECT_EQ(homeless.exitStatus, 1);
  EXPECT_EQ(homeless.standardOutput, "");
  EXPECT_EQ(homeless.standardError,
            "vocora-mcp-access: No per-user data folder is known; set XDG_DATA_HOME or HOME to an absolute path.\n");
}

}  // namespace
}  // namespace vocora::access
