// Where each client keeps its file, on Linux and on macOS, whichever of the two runs the test.
#include "VocoraMCPAccess/AgentClients.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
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

// As each client's documentation gives them.
TEST(AgentClientsTest, FilesOnLinuxAndOnMacOS) {
  const struct {
    const char* client;
    const char* onLinux;
    const char* onMacOS;
  } cases[] = {
      {"claude-desktop", "/home/u/.config/Claude/claude_desktop_config.json",
       "/home/u/Library/Application Support/Claude/claude_desktop_config.json"},
      {"claude-code", "/home/u/.claude.json", "/home/u/.claude.json"},
      {"cursor", "/home/u/.cursor/mcp.json", "/home/u/.cursor/mcp.json"},
      {"gemini", "/home/u/.gemini/settings.json", "/home/u/.gemini/settings.json"},
      {"qwen", "/home/u/.qwen/settings.json", "/home/u/.qwen/settings.json"},
      {"codex", "/home/u/.codex/config.toml", "/home/u/.codex/config.toml"},
      {"vscode", "/home/u/.config/Code/User/mcp.json", "/home/u/Library/Application Support/Code/User/mcp.json"},
      {"windsurf", "/home/u/.codeium/windsurf/mcp_config.json", "/home/u/.codeium/windsurf/mcp_config.json"},
      {"zed", "/home/u/.config/zed/settings.json", "/home/u/.config/zed/settings.json"},
      {"cline", "/home/u/.cline/data/settings/cline_mcp_settings.json",
       "/home/u/.cline/data/settings/cline_mcp_settings.json"},
      {"opencode", "/home/u/.config/opencode/opencode.json", "/home/u/.config/opencode/opencode.json"},
      {"lm-studio", "/home/u/.lmstudio/mcp.json", "/home/u/.lmstudio/mcp.json"},
      {"copilot", "/home/u/.copilot/mcp-config.json", "/home/u/.copilot/mcp-config.json"},
      {"amp", "/home/u/.config/amp/settings.json", "/home/u/.config/amp/settings.json"},
  };
  variables() = {{"HOME", "/home/u"}};
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    const AgentClient* client = findAgentClient(c.client);
    ASSERT_NE(client, nullptr);
    seen.insert(c.client);
    EXPECT_EQ(configurationFile(*client, lookUp, Platform::linuxOS), c.onLinux);
    EXPECT_EQ(configurationFile(*client, lookUp, Platform::macOS), c.onMacOS);
  }
  EXPECT_EQ(seen.size(), agentClients().size());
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
