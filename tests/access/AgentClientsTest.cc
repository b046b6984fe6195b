// Where each client keeps its file, on Linux and on macOS, whichever of the two runs the test.
#include "VocoraMCPAccess/AgentClients.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/common/Text.h"
#include "tests/testing/Thrown.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string>& variables() {
  static std::map<std::string, std::string> variables;
  return variables;
}

const char* lookUp(const char* name) {
  const auto found = variables().find(name);
  return found == variables().end() ? nullptr : found->second.c_str();
}

// Where each client's file is on Linux is asserted through connect itself (ConnectCommandsTest
// writes every client's file and checks where it landed). macOS puts two of them elsewhere, as their
// documentation says; every other client reads the same file on both.
TEST(AgentClientsTest, MacOSMovesOnlyTheFilesItsClientsMove) {
  const std::map<std::string, std::string> elsewhereOnMacOS = {
      {"claude-desktop", "/home/u/Library/Application Support/Claude/claude_desktop_config.json"},
      {"vscode", "/home/u/Library/Application Support/Code/User/mcp.json"},
  };
  variables() = {{"HOME", "/home/u"}};
  for (const AgentClient& client : agentClients()) {
    SCOPED_TRACE(client.identifier);
    const fs::path onMacOS = configurationFile(client, lookUp, Platform::macOS);
    const auto moved = elsewhereOnMacOS.find(std::string(client.identifier));
    EXPECT_EQ(onMacOS, moved != elsewhereOnMacOS.end() ? fs::path(moved->second)
                                                       : configurationFile(client, lookUp, Platform::linuxOS));
  }
}

// XDG_CONFIG_HOME where the client honours it (Zed on Linux only), and each client's own folder
// variable; relative or empty values as the clients take them.
TEST(AgentClientsTest, EnvironmentMovesTheFilesTheClientsMove) {
  const struct {
    const char* label;
    std::map<std::string, std::string> environment;
    const char* client;
    Platform platform;
    std::string expected;
  } cases[] = {
      {"XDG_CONFIG_HOME, Claude Desktop on Linux", {{"XDG_CONFIG_HOME", "/cfg"}}, "claude-desktop", Platform::linuxOS,
       "/cfg/Claude/claude_desktop_config.json"},
      {"not on macOS", {{"XDG_CONFIG_HOME", "/cfg"}}, "claude-desktop", Platform::macOS,
       "/home/u/Library/Application Support/Claude/claude_desktop_config.json"},
      {"VS Code on Linux", {{"XDG_CONFIG_HOME", "/cfg"}}, "vscode", Platform::linuxOS, "/cfg/Code/User/mcp.json"},
      {"Zed on Linux", {{"XDG_CONFIG_HOME", "/cfg"}}, "zed", Platform::linuxOS, "/cfg/zed/settings.json"},
      {"but not Zed on macOS", {{"XDG_CONFIG_HOME", "/cfg"}}, "zed", Platform::macOS, "/home/u/.config/zed/settings.json"},
      {"opencode on macOS", {{"XDG_CONFIG_HOME", "/cfg"}}, "opencode", Platform::macOS, "/cfg/opencode/opencode.json"},
      {"Amp on macOS", {{"XDG_CONFIG_HOME", "/cfg"}}, "amp", Platform::macOS, "/cfg/amp/settings.json"},
      {"a relative XDG_CONFIG_HOME is ignored", {{"XDG_CONFIG_HOME", "cfg"}}, "amp", Platform::linuxOS,
       "/home/u/.config/amp/settings.json"},
      {"CODEX_HOME", {{"CODEX_HOME", "/codex"}}, "codex", Platform::macOS, "/codex/config.toml"},
      {"a relative CODEX_HOME", {{"CODEX_HOME", "codex"}}, "codex", Platform::linuxOS,
       (fs::current_path() / "codex" / "config.toml").string()},
      {"COPILOT_HOME", {{"COPILOT_HOME", "/copilot"}}, "copilot", Platform::linuxOS, "/copilot/mcp-config.json"},
      {"an empty COPILOT_HOME", {{"COPILOT_HOME", ""}}, "copilot", Platform::macOS, "/home/u/.copilot/mcp-config.json"},
      {"the Copilot CLI takes no XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "/cfg"}}, "copilot", Platform::linuxOS,
       "/home/u/.copilot/mcp-config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    variables() = c.environment;
    variables()["HOME"] = "/home/u";
    EXPECT_EQ(configurationFile(*findAgentClient(c.client), lookUp, c.platform), c.expected);
  }
  variables() = {{"HOME", "relative"}, {"CODEX_HOME", "/codex"}};
  EXPECT_EQ(configurationFile(*findAgentClient("codex"), lookUp), "/codex/config.toml");  // HOME not needed
  EXPECT_EQ(testing::thrownBy([] { configurationFile(*findAgentClient("cursor"), lookUp); }),
            "other:No home folder is known, so the configuration file of cursor cannot be found; set HOME to an "
            "absolute path.");
  EXPECT_FALSE(isSetUpHere(*findAgentClient("cursor"), lookUp));
}

// Each client's credential is issued under its identifier and name, so both must pass the store's
// rules and no two names may count as the same.
TEST(AgentClientsTest, IdentifiersAndNamesAreUsableForCredentials) {
  for (const AgentClient& client : agentClients()) {
    SCOPED_TRACE(client.identifier);
    EXPECT_TRUE(isValidIntegrationIdentifier(client.identifier));
    for (const AgentClient& other : agentClients()) {
      if (&other != &client) {
        EXPECT_FALSE(text::equalIgnoringCaseAndDiacritics(client.displayName, other.displayName)) << other.identifier;
      }
    }
    EXPECT_EQ(client.shape == EntryShape::codexTOML, client.container.empty());
  }
}

}  // namespace
}  // namespace vocora::access
