// Where each client keeps its file, on Linux and on macOS, whichever of the two runs the test.
#include "VocoraMCPAccess/AgentClients.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/common/Text.h"
#include "tests/testing/TempDir.h"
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
// writes every client's file and checks where it landed). macOS puts those of the desktop programs
// elsewhere (the editors' storage too), as their documentation and code say; every other client
// reads the same file on both.
TEST(AgentClientsTest, MacOSMovesOnlyTheFilesItsClientsMove) {
  const std::string support = "/home/u/Library/Application Support/";
  const std::string roo = "/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json";
  const std::map<std::string, std::string> elsewhereOnMacOS = {
      {"claude-desktop", support + "Claude/claude_desktop_config.json"},
      {"vscode", support + "Code/User/mcp.json"},
      {"roo-vscode", support + "Code" + roo},
      {"roo-cursor", support + "Cursor" + roo},
      {"roo-windsurf", support + "Windsurf" + roo},
      {"roo-vscodium", support + "VSCodium" + roo},
      {"roo-insiders", support + "Code - Insiders" + roo},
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
      {"CLINE_DIR for ~/.cline", {{"CLINE_DIR", "/cline"}}, "cline", Platform::linuxOS,
       "/cline/data/settings/cline_mcp_settings.json"},
      {"CLINE_DATA_DIR for ~/.cline/data, over CLINE_DIR", {{"CLINE_DIR", "/cline"}, {"CLINE_DATA_DIR", "/data"}},
       "cline", Platform::macOS, "/data/settings/cline_mcp_settings.json"},
      {"CLINE_MCP_SETTINGS_PATH for the file itself, over both",
       {{"CLINE_DIR", "/cline"}, {"CLINE_DATA_DIR", "/data"}, {"CLINE_MCP_SETTINGS_PATH", "/etc/mcp.json"}}, "cline",
       Platform::linuxOS, "/etc/mcp.json"},
      {"a relative CLINE_DATA_DIR, an empty CLINE_MCP_SETTINGS_PATH",
       {{"CLINE_DATA_DIR", "data"}, {"CLINE_MCP_SETTINGS_PATH", ""}}, "cline", Platform::linuxOS,
       (fs::current_path() / "data" / "settings" / "cline_mcp_settings.json").string()},
      {"CONTINUE_GLOBAL_DIR", {{"CONTINUE_GLOBAL_DIR", "/continue"}}, "continue", Platform::macOS,
       "/continue/config.yaml"},
      {"Kilo Code on macOS", {{"XDG_CONFIG_HOME", "/cfg"}}, "kilo", Platform::macOS, "/cfg/kilo/kilo.jsonc"},
      {"KILO_CONFIG_DIR adds a folder rather than moving Kilo Code's", {{"KILO_CONFIG_DIR", "/kilo"}}, "kilo",
       Platform::linuxOS, "/home/u/.config/kilo/kilo.jsonc"},
      {"Goose on macOS, where it keeps to XDG's folders", {{"XDG_CONFIG_HOME", "/cfg"}}, "goose", Platform::macOS,
       "/cfg/goose/config.yaml"},
      {"GOOSE_PATH_ROOT, its configuration in its \"config\"", {{"GOOSE_PATH_ROOT", "/root"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "goose", Platform::linuxOS, "/root/config/config.yaml"},
      {"a relative GOOSE_PATH_ROOT", {{"GOOSE_PATH_ROOT", "g"}}, "goose", Platform::macOS,
       (fs::current_path() / "g" / "config" / "config.yaml").string()},
      {"Roo Code in Cursor on Linux", {{"XDG_CONFIG_HOME", "/cfg"}}, "roo-cursor", Platform::linuxOS,
       "/cfg/Cursor/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json"},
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

// Kilo Code writes into the first of its files that is there, kilo.jsonc when none is.
TEST(AgentClientsTest, KiloCodesFileIsTheFirstOfItsNamesThatIsThere) {
  testing::TempDir home;
  const fs::path folder = home.path() / ".config" / "kilo";
  fs::create_directories(folder);
  variables() = {{"HOME", home.path().string()}};
  const AgentClient& kilo = *findAgentClient("kilo");
  const struct {
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {{}, "kilo.jsonc"},
      {{"config.json", "opencode.json"}, "opencode.json"},
      {{"kilo.json", "opencode.jsonc"}, "kilo.json"},
      {{"kilo.json", "kilo.jsonc"}, "kilo.jsonc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& name : c.present) testing::writeFile(folder / name, "{}");
    EXPECT_EQ(configurationFile(kilo, lookUp), folder / c.expected);
  }
}

// The client is set up here when the folder its variable names is there, even before the file.
TEST(AgentClientsTest, TheFolderAVariableNamesShowsTheClientIsSetUp) {
  testing::TempDir home;
  const fs::path named = home.path() / "named";
  const struct {
    std::string variable;
    std::string value;
  } cases[] = {
      {"CLINE_DIR", named.string()},
      {"CLINE_DATA_DIR", named.string()},
      {"CLINE_MCP_SETTINGS_PATH", (named / "mcp.json").string()},
      {"CONTINUE_GLOBAL_DIR", named.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const AgentClient& client = *findAgentClient(c.variable.starts_with("CLINE") ? "cline" : "continue");
    variables() = {{"HOME", home.path().string()}, {c.variable, c.value}};
    fs::remove_all(named);
    EXPECT_FALSE(isSetUpHere(client, lookUp));
    fs::create_directories(named);
    EXPECT_TRUE(isSetUpHere(client, lookUp));
  }
}

// Roo Code takes its storage from its editor's user settings when roo-cline.customStoragePath names
// a folder there; a settings file that is not JSON, or a setting that is not a string or is empty,
// leaves it where it was. The folder it names shows that Roo Code is set up.
TEST(AgentClientsTest, RooCodesStorageSettingMovesItsFile) {
  testing::TempDir home;
  const fs::path settings = home.path() / ".config" / "Cursor" / "User" / "settings.json";
  const fs::path usual =
      home.path() / ".config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json";
  const fs::path custom = home.path() / "roo storage";
  variables() = {{"HOME", home.path().string()}};
  const AgentClient& roo = *findAgentClient("roo-cursor");
  const struct {
    const char* label;
    std::optional<std::string> settingsText;
    fs::path expected;
  } cases[] = {
      {"no settings file", std::nullopt, usual},
      {"the setting among comments and trailing commas",
       "{\n  // mine\n  \"editor.fontSize\": 14,\n  \"roo-cline.customStoragePath\": \"" + custom.string() + "\",\n}\n",
       custom / "settings" / "mcp_settings.json"},
      {"a relative folder, as Roo Code takes it", "{\"roo-cline.customStoragePath\": \"roo\"}",
       fs::current_path() / "roo" / "settings" / "mcp_settings.json"},
      {"an empty setting", "{\"roo-cline.customStoragePath\": \"\"}", usual},
      {"a setting that is not a string", "{\"roo-cline.customStoragePath\": 1}", usual},
      {"the setting inside another object", "{\"x\": {\"roo-cline.customStoragePath\": \"/elsewhere\"}}", usual},
      {"settings that are not JSON", "{\"roo-cline.customStoragePath\": \"/elsewhere\"", usual},
      {"another editor's setting", std::nullopt, usual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home.path() / ".config");
    if (c.settingsText) testing::writeFile(settings, *c.settingsText);
    if (std::string(c.label) == "another editor's setting") {
      testing::writeFile(home.path() / ".config/Code/User/settings.json",
                         "{\"roo-cline.customStoragePath\": \"" + custom.string() + "\"}");
    }
    EXPECT_EQ(configurationFile(roo, lookUp), c.expected);
  }
  testing::writeFile(settings, "{\"roo-cline.customStoragePath\": \"" + custom.string() + "\"}");
  EXPECT_FALSE(isSetUpHere(roo, lookUp));
  fs::create_directories(home.path() / ".config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline");
  EXPECT_FALSE(isSetUpHere(roo, lookUp));  // storage it no longer uses
  fs::create_directories(custom);
  EXPECT_TRUE(isSetUpHere(roo, lookUp));
}

TEST(AgentClientsTest, UsageTextNamesEveryVariableAndName) {
  const struct {
    const char* client;
    Platform platform;
    std::string expected;
  } cases[] = {
      {"cursor", Platform::linuxOS, "~/.cursor/mcp.json"},
      {"codex", Platform::macOS, "~/.codex/config.toml ($CODEX_HOME/config.toml)"},
      {"claude-desktop", Platform::macOS, "~/Library/Application Support/Claude/claude_desktop_config.json"},
      {"cline", Platform::linuxOS,
       "~/.cline/data/settings/cline_mcp_settings.json ($CLINE_MCP_SETTINGS_PATH, else "
       "$CLINE_DATA_DIR/settings/cline_mcp_settings.json, else $CLINE_DIR/data/settings/cline_mcp_settings.json)"},
      {"kilo", Platform::linuxOS,
       "~/.config/kilo/kilo.jsonc (else the first there of kilo.json, opencode.jsonc, opencode.json, config.json)"},
      {"continue", Platform::macOS, "~/.continue/config.yaml ($CONTINUE_GLOBAL_DIR/config.yaml)"},
      {"goose", Platform::macOS, "~/.config/goose/config.yaml ($GOOSE_PATH_ROOT/config/config.yaml)"},
      {"roo-insiders", Platform::macOS,
       "~/Library/Application Support/Code - Insiders/User/globalStorage/rooveterinaryinc.roo-cline/settings/"
       "mcp_settings.json (elsewhere when the editor's setting roo-cline.customStoragePath names a folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    EXPECT_EQ(describeLocation(*findAgentClient(c.client), c.platform), c.expected);
  }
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
    for (const Platform platform : {Platform::linuxOS, Platform::macOS}) {
      const ClientFileLocation& location = client.location(platform);
      for (const LocationVariable& variable : location.variables) {
        SCOPED_TRACE(variable.name);
        // A variable stands for whole components at the path's start.
        EXPECT_TRUE(location.path.starts_with(variable.replaces));
        EXPECT_TRUE(location.path.size() == variable.replaces.size() || location.path[variable.replaces.size()] == '/');
      }
      if (!location.names.empty()) {
        EXPECT_TRUE(location.path.ends_with("/" + std::string(location.names.front())));
      }
      if (location.setting != nullptr) {
        EXPECT_TRUE(location.path.starts_with(std::string(location.setting->replaces) + "/"));
        EXPECT_EQ(location.presence, location.setting->replaces);
      }
    }
  }
}

}  // namespace
}  // namespace vocora::access
