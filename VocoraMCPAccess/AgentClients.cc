#include "VocoraMCPAccess/AgentClients.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ClientConfigFile.h"
#include "VocoraMCPAccess/clientconfig/JsonTokenizer.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMcpServers[] = {"mcpServers"};
constexpr std::string_view kServers[] = {"servers"};
constexpr std::string_view kContextServers[] = {"context_servers"};
constexpr std::string_view kMcp[] = {"mcp"};
constexpr std::string_view kAmpMcpServers[] = {"amp.mcpServers"};
constexpr std::string_view kExtensions[] = {"extensions"};

constexpr LocationVariable kCodexHome[] = {{"CODEX_HOME", ".codex"}};
constexpr LocationVariable kCopilotHome[] = {{"COPILOT_HOME", ".copilot"}};
// Cline's own order: the settings file's variable, then its data folder's, then its folder's.
constexpr LocationVariable kClineVariables[] = {
    {"CLINE_MCP_SETTINGS_PATH", ".cline/data/settings/cline_mcp_settings.json"},
    {"CLINE_DATA_DIR", ".cline/data"},
    {"CLINE_DIR", ".cline"},
};
constexpr LocationVariable kContinueGlobalDir[] = {{"CONTINUE_GLOBAL_DIR", ".continue"}};
// Kilo Code merges all of these (the later over the earlier: config.json, kilo.json, kilo.jsonc,
// opencode.json, opencode.jsonc) and writes its own changes into the first that exists, in this
// order; it creates kilo.jsonc. KILO_CONFIG_DIR adds a folder of its own rather than moving this
// one, and Kilo never writes there.
constexpr std::string_view kKiloNames[] = {"kilo.jsonc", "kilo.json", "opencode.jsonc", "opencode.json", "config.json"};
// Goose's folders are those of GOOSE_PATH_ROOT when it is set: its configuration in "config".
constexpr LocationVariable kGoosePathRoot[] = {{"GOOSE_PATH_ROOT", "goose", "config"}};

// Roo Code keeps its servers in the storage that its editor (VS Code or one of its offshoots) gives
// each extension, and its setting roo-cline.customStoragePath, in the editor's user settings, puts
// that storage elsewhere.
constexpr std::string_view kRooStorageSetting = "roo-cline.customStoragePath";
constexpr LocationSetting kRooInVSCode = {"Code/User/settings.json", kRooStorageSetting,
                                          "Code/User/globalStorage/rooveterinaryinc.roo-cline"};
constexpr LocationSetting kRooInCursor = {"Cursor/User/settings.json", kRooStorageSetting,
                                          "Cursor/User/globalStorage/rooveterinaryinc.roo-cline"};
constexpr LocationSetting kRooInWindsurf = {"Windsurf/User/settings.json", kRooStorageSetting,
                                            "Windsurf/User/globalStorage/rooveterinaryinc.roo-cline"};
constexpr LocationSetting kRooInVSCodium = {"VSCodium/User/settings.json", kRooStorageSetting,
                                            "VSCodium/User/globalStorage/rooveterinaryinc.roo-cline"};
constexpr LocationSetting kRooInInsiders = {"Code - Insiders/User/settings.json", kRooStorageSetting,
                                            "Code - Insiders/User/globalStorage/rooveterinaryinc.roo-cline"};

// Roo Code's file in the editor's storage, whose folder shows that Roo Code has run there.
constexpr ClientFileLocation rooLocation(BaseFolder base, std::string_view path, const LocationSetting& setting) {
  return {base, path, {}, setting.replaces, {}, &setting};
}

// Where each client's documentation (or its code) puts its user-level file; a location given once
// holds for both platforms.
//
// The page budgets keep every page within what the client hands its model whole (README, "Page
// budgets", says where each figure comes from): measured with the client itself where it runs here,
// with a margin below its cap; read from the client's own code or its users' reports where it does
// not; for a client that caps nothing, a page of about 7,500 tokens of English, under a quarter of a
// small model's 32,000-token context; and where nothing is known (Cursor, Windsurf), the smallest
// budget of a measured client, which none of them cuts.
constexpr std::uint64_t kUncappedBudget = 30000;
constexpr std::uint64_t kClineBudget = 3800;  // the smallest measured
constexpr std::uint64_t kUnknownCapBudget = kClineBudget;
// VS Code runs the Copilot CLI's runtime with both of these files' servers (its user mcp.json, and
// the Copilot CLI's own file) and saves a result over 8 KiB of the text and the structured form
// joined to a file: half of that, less a margin. The Copilot CLI on its own allows 20 KiB.
constexpr std::uint64_t kCopilotInVSCodeBudget = 3800;

constexpr std::array<AgentClient, 22> kClients = {{
    {"claude-desktop", "Claude Desktop", EntryShape::standard, kMcpServers,
     {BaseFolder::configHome, "Claude/claude_desktop_config.json"},
     {BaseFolder::applicationSupport, "Claude/claude_desktop_config.json"}, {}, 47500},
    {"claude-code", "Claude Code", EntryShape::standard, kMcpServers, {BaseFolder::home, ".claude.json", {}, ".claude"},
     {BaseFolder::home, ".claude.json", {}, ".claude"}, {}, 47500},
    {"cursor", "Cursor", EntryShape::standard, kMcpServers, {BaseFolder::home, ".cursor/mcp.json"},
     {BaseFolder::home, ".cursor/mcp.json"}, {}, kUnknownCapBudget},
    {"gemini", "Gemini CLI", EntryShape::standard, kMcpServers, {BaseFolder::home, ".gemini/settings.json"},
     {BaseFolder::home, ".gemini/settings.json"}, {}, 38000},
    {"qwen", "Qwen Code", EntryShape::standard, kMcpServers, {BaseFolder::home, ".qwen/settings.json"},
     {BaseFolder::home, ".qwen/settings.json"}, {}, 13000},
    {"codex", "Codex", EntryShape::codexTOML, {}, {BaseFolder::home, ".codex/config.toml", kCodexHome},
     {BaseFolder::home, ".codex/config.toml", kCodexHome}, {}, 45000},
    {"vscode", "VS Code", EntryShape::typedStdio, kServers, {BaseFolder::configHome, "Code/User/mcp.json"},
     {BaseFolder::applicationSupport, "Code/User/mcp.json"}, {}, kCopilotInVSCodeBudget},
    {"windsurf", "Windsurf", EntryShape::standard, kMcpServers, {BaseFolder::home, ".codeium/windsurf/mcp_config.json"},
     {BaseFolder::home, ".codeium/windsurf/mcp_config.json"}, {}, kUnknownCapBudget},
    // Zed honours XDG_CONFIG_HOME on Linux only.
    {"zed", "Zed", EntryShape::zedCustom, kContextServers, {BaseFolder::configHome, "zed/settings.json"},
     {BaseFolder::dotConfig, "zed/settings.json"}, {}, kUncappedBudget},
    {"cline", "Cline", EntryShape::standard, kMcpServers,
     {BaseFolder::home, ".cline/data/settings/cline_mcp_settings.json", kClineVariables, ".cline"},
     {BaseFolder::home, ".cline/data/settings/cline_mcp_settings.json", kClineVariables, ".cline"}, {}, kClineBudget},
    {"opencode", "opencode", EntryShape::opencode, kMcp, {BaseFolder::configHome, "opencode/opencode.json"},
     {BaseFolder::configHome, "opencode/opencode.json"}, "https://opencode.ai/config.json", 48500},
    {"lm-studio", "LM Studio", EntryShape::standard, kMcpServers, {BaseFolder::home, ".lmstudio/mcp.json"},
     {BaseFolder::home, ".lmstudio/mcp.json"}, {}, kUncappedBudget},
    {"copilot", "Copilot CLI", EntryShape::typedLocal, kMcpServers,
     {BaseFolder::home, ".copilot/mcp-config.json", kCopilotHome},
     {BaseFolder::home, ".copilot/mcp-config.json", kCopilotHome}, {}, kCopilotInVSCodeBudget},
    {"amp", "Amp", EntryShape::standard, kAmpMcpServers, {BaseFolder::configHome, "amp/settings.json"},
     {BaseFolder::configHome, "amp/settings.json"}, {}, 62000},
    {"kilo", "Kilo Code", EntryShape::opencode, kMcp, {BaseFolder::configHome, "kilo/kilo.jsonc", {}, {}, kKiloNames},
     {BaseFolder::configHome, "kilo/kilo.jsonc", {}, {}, kKiloNames}, "https://app.kilo.ai/config.json", 48500},
    {"continue", "Continue", EntryShape::continueYAML, kMcpServers,
     {BaseFolder::home, ".continue/config.yaml", kContinueGlobalDir},
     {BaseFolder::home, ".continue/config.yaml", kContinueGlobalDir}, {}, kUncappedBudget},
    // Roo Code hands on a result's text whole, without a cap.
    {"roo-vscode", "Roo in VS Code", EntryShape::standard, kMcpServers,
     rooLocation(BaseFolder::configHome,
                 "Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInVSCode),
     rooLocation(BaseFolder::applicationSupport,
                 "Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInVSCode),
     {}, kUncappedBudget},
    {"roo-cursor", "Roo in Cursor", EntryShape::standard, kMcpServers,
     rooLocation(BaseFolder::configHome,
                 "Cursor/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInCursor),
     rooLocation(BaseFolder::applicationSupport,
                 "Cursor/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInCursor),
     {}, kUncappedBudget},
    {"roo-windsurf", "Roo in Windsurf", EntryShape::standard, kMcpServers,
     rooLocation(BaseFolder::configHome,
                 "Windsurf/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInWindsurf),
     rooLocation(BaseFolder::applicationSupport,
                 "Windsurf/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInWindsurf),
     {}, kUncappedBudget},
    {"roo-vscodium", "Roo in VSCodium", EntryShape::standard, kMcpServers,
     rooLocation(BaseFolder::configHome,
                 "VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInVSCodium),
     rooLocation(BaseFolder::applicationSupport,
                 "VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json", kRooInVSCodium),
     {}, kUncappedBudget},
    {"roo-insiders", "Roo in Insiders", EntryShape::standard, kMcpServers,
     rooLocation(BaseFolder::configHome,
                 "Code - Insiders/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json",
                 kRooInInsiders),
     rooLocation(BaseFolder::applicationSupport,
                 "Code - Insiders/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json",
                 kRooInInsiders),
     {}, kUncappedBudget},
    // Goose saves a text part over 200,000 characters to a file: far above a sane share of a context.
    {"goose", "Goose", EntryShape::gooseYAML, kExtensions,
     {BaseFolder::configHome, "goose/config.yaml", kGoosePathRoot},
     {BaseFolder::configHome, "goose/config.yaml", kGoosePathRoot}, {}, kUncappedBudget},
}};

VocoraMCPPaths::EnvironmentLookup orProcessEnvironment(VocoraMCPPaths::EnvironmentLookup getenv) {
  return getenv != nullptr ? getenv : [](const char* name) -> const char* { return std::getenv(name); };
}

const char* absoluteVariable(VocoraMCPPaths::EnvironmentLookup getenv, const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

const char* setVariable(VocoraMCPPaths::EnvironmentLookup getenv, std::string_view name) {
  if (name.empty()) return nullptr;
  const char* value = getenv(std::string(name).c_str());
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

fs::path homeFolder(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv) {
  const char* value = absoluteVariable(getenv, "HOME");
  if (value == nullptr) {
    throw AccessCommandError("No home folder is known, so the configuration file of " + std::string(client.identifier) +
                             " cannot be found; set HOME to an absolute path.");
  }
  return fs::path(value);
}

fs::path baseFolder(const AgentClient& client, BaseFolder base, VocoraMCPPaths::EnvironmentLookup getenv) {
  switch (base) {
    case BaseFolder::home:
      break;
    case BaseFolder::configHome:
      if (const char* configHome = absoluteVariable(getenv, "XDG_CONFIG_HOME")) return fs::path(configHome);
      return homeFolder(client, getenv) / ".config";
    case BaseFolder::dotConfig:
      return homeFolder(client, getenv) / ".config";
    case BaseFolder::applicationSupport:
      return homeFolder(client, getenv) / "Library" / "Application Support";
  }
  return homeFolder(client, getenv);
}

std::string_view basePrefix(BaseFolder base) {
  switch (base) {
    case BaseFolder::home:
      break;
    case BaseFolder::configHome:
    case BaseFolder::dotConfig:
      return "~/.config/";
    case BaseFolder::applicationSupport:
      return "~/Library/Application Support/";
  }
  return "~/";
}

// What follows the part of the path that `variable` stands for: "/config.toml", or nothing when it
// stands for the whole path.
std::string_view belowVariable(const ClientFileLocation& location, const LocationVariable& variable) {
  return location.path.substr(variable.replaces.size());
}

// Where a client's file is, and the folder whose existence shows the client is set up.
struct Located {
  fs::path file;
  fs::path presence;
};

// The folder that the editor's setting names, when its settings file holds it; nullopt otherwise,
// also when that file cannot be read as JSON (the editor then shows its own error).
std::optional<fs::path> settingFolder(const LocationSetting& setting, const fs::path& base) {
  try {
    const fs::path file = base / fs::path(setting.settingsFile);
    const std::optional<std::string> text = readClientFile(file);
    if (!text) return std::nullopt;
    const JsonValue root = readJson(*text, file);
    for (const JsonMember& member : root.members) {
      if (member.key != setting.name) continue;
      if (member.value.kind != JsonValue::Kind::string || member.value.text.empty()) return std::nullopt;
      return fs::absolute(member.value.text);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// `folder` with the `within` part of a variable's path, when it has one.
fs::path withWithin(fs::path folder, std::string_view within) {
  return within.empty() ? folder : folder / fs::path(within);
}

Located locate(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv, Platform platform) {
  const ClientFileLocation& location = client.location(platform);
  Located located;
  const auto variable = std::find_if(location.variables.begin(), location.variables.end(),
                                     [&](const LocationVariable& v) { return setVariable(getenv, v.name) != nullptr; });
  std::optional<fs::path> moved;
  std::string_view below;
  if (variable != location.variables.end()) {
    // The clients themselves take a relative value against their working directory.
    moved = withWithin(fs::absolute(setVariable(getenv, variable->name)), variable->within);
    below = belowVariable(location, *variable);
  } else if (location.setting != nullptr) {
    moved = settingFolder(*location.setting, baseFolder(client, location.base, getenv));
    below = location.path.substr(location.setting->replaces.size());
  }
  if (moved) {
    located.file = below.empty() ? *moved : *moved / fs::path(below.substr(1));
    located.presence = below.empty() ? moved->parent_path() : *moved;
  } else {
    const fs::path base = baseFolder(client, location.base, getenv);
    located.file = base / fs::path(location.path);
    located.presence = location.presence.empty() ? located.file.parent_path() : base / fs::path(location.presence);
  }
  if (!location.names.empty()) {
    const fs::path folder = located.file.parent_path();
    std::error_code ignored;
    const auto existing = std::find_if(location.names.begin(), location.names.end(),
                                       [&](std::string_view name) { return fs::exists(folder / name, ignored); });
    located.file = folder / (existing != location.names.end() ? *existing : location.names.front());
  }
  return located;
}

}  // namespace

std::span<const AgentClient> agentClients() { return kClients; }

const AgentClient* findAgentClient(std::string_view identifier) {
  for (const AgentClient& client : kClients) {
    if (client.identifier == identifier) return &client;
  }
  return nullptr;
}

fs::path configurationFile(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv, Platform platform) {
  return locate(client, orProcessEnvironment(getenv), platform).file;
}

bool isSetUpHere(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv) {
  std::error_code ignored;
  try {
    const Located located = locate(client, orProcessEnvironment(getenv), kThisPlatform);
    return fs::exists(located.file, ignored) || fs::is_directory(located.presence, ignored);
  } catch (const std::exception&) {
    return false;
  }
}

std::string describeLocation(const AgentClient& client, Platform platform) {
  const ClientFileLocation& location = client.location(platform);
  std::string described = std::string(basePrefix(location.base)) + std::string(location.path);
  if (location.names.size() > 1) {
    described += " (else the first there of";
    for (std::size_t i = 1; i < location.names.size(); ++i) {
      described += std::string(i == 1 ? " " : ", ") + std::string(location.names[i]);
    }
    described += ")";
  }
  std::string variables;
  for (const LocationVariable& variable : location.variables) {
    variables += std::string(variables.empty() ? " ($" : ", else $") + std::string(variable.name) +
                 (variable.within.empty() ? "" : "/" + std::string(variable.within)) +
                 std::string(belowVariable(location, variable));
  }
  if (location.setting != nullptr) {
    variables += std::string(variables.empty() ? " (" : ", else ") + "elsewhere when the editor's setting " +
                 std::string(location.setting->name) + " names a folder";
  }
  return described + variables + (variables.empty() ? "" : ")");
}

}  // namespace vocora::access
