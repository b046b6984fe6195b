// The agent clients that `vocora-mcp-access connect` configures: for each, the user-level file that
// lists its MCP servers on Linux and on macOS, where in that file the servers are, and the shape of
// one server's entry.
//
// One fixed table holds both platforms' locations, so that either can be asked for on any machine
// (the tests check the macOS rows on Linux); the platform this program runs on is the default.
// Nothing here writes to the disk; finding a client's file may look at which files its folder
// holds, and read its editor's user settings file. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "VocoraMCPKit/storage/VocoraMCPPaths.h"
#include "port/Platform.h"

namespace vocora::access {

using port::kThisPlatform;
using port::Platform;

// How a client's file holds the server's entry, named by what the entry looks like.
enum class EntryShape {
  // JSON {"command": PROGRAM, "args": [...], "env": {...}}, the form most desktop hosts read.
  standard,
  // The same with "type": "local" (the Copilot CLI).
  typedLocal,
  // The same with "type": "stdio" (VS Code).
  typedStdio,
  // The same with "source": "custom" (Zed, whose earlier versions require it and later ignore it).
  zedCustom,
  // JSON {"type": "local", "command": [PROGRAM, ARGS...], "environment": {...}, "enabled": true}
  // (opencode, and Kilo Code, a fork of it).
  opencode,
  // A [mcp_servers.NAME] table of the Codex config.toml.
  codexTOML,
  // An item {name: NAME, command: PROGRAM, args: [...], env: {...}} of the top-level list of
  // Continue's config.yaml.
  continueYAML,
  // An entry NAME: {enabled: true, type: stdio, name: NAME, cmd: PROGRAM, args: [...], envs: {...},
  // timeout: SECONDS} of the top-level mapping of Goose's config.yaml.
  gooseYAML,
};

// The folder a client's file is found in, before the client's own part of the path.
enum class BaseFolder {
  home,                   // $HOME
  configHome,             // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config
  dotConfig,              // $HOME/.config, whatever XDG_CONFIG_HOME says
  applicationSupport,     // $HOME/Library/Application Support
};

// An environment variable that moves a client's file: when set and not empty, it names the folder
// (or the file) that stands for the leading part `replaces` of the file's path below its base
// folder, or the folder holding that one as `within` (GOOSE_PATH_ROOT's "config"). A relative
// value is taken against the current directory, as the clients take it.
struct LocationVariable {
  std::string_view name;
  std::string_view replaces;  // "/"-separated whole components: ".codex", or the whole path
  std::string_view within = {};
};

// A setting of an editor's that moves an extension's file: when the editor's user settings file
// (`settingsFile`, JSON with comments, below the base folder) holds the top-level member `name` as
// a string that is not empty, that folder stands for the leading part `replaces` of the path, as
// a variable's does. A settings file that is not there, or that cannot be read as JSON, sets
// nothing.
struct LocationSetting {
  std::string_view settingsFile;
  std::string_view name;
  std::string_view replaces;
};

// Where a client keeps its file on one platform.
struct ClientFileLocation {
  BaseFolder base;
  std::string_view path;  // below `base`, "/"-separated, ending in the file's name
  // The variables that move the file, the one that wins first.
  std::span<const LocationVariable> variables = {};
  // The folder below `base` whose existence shows the client is set up here; empty: the file's
  // own folder.
  std::string_view presence = {};
  // For a client that reads several files of its folder and writes into the first of them that
  // exists: their names, in that order; with none there, the file is the first. Empty: the
  // path's own name alone.
  std::span<const std::string_view> names = {};
  // The editor's setting that moves the file, when no variable does; nullptr: none.
  const LocationSetting* setting = nullptr;
};

struct AgentClient {
  std::string_view identifier;   // the command-line name and the credential's integration identifier
  std::string_view displayName;  // the credential's name unless --name gives another
  EntryShape shape;
  // The keys from the top object down to the object that maps server names to entries; empty for
  // TOML.
  std::span<const std::string_view> container;
  ClientFileLocation linuxOS;
  ClientFileLocation macOS;
  // A "$schema" member that a new file of this client starts with, since the client would add it
  // itself otherwise; empty: none.
  std::string_view schema = {};
  // The page budget the entry sets (VOCORA_MCP_PAGE_BUDGET), so that every page reaches the
  // client's model whole and inline: below what the client hands on of one tool result, or a sane
  // share of a small model's context for a client that hands on everything (README, "Page
  // budgets"). Every client has one; nullopt would write none.
  std::optional<std::uint64_t> pageBudget = {};

  const ClientFileLocation& location(Platform platform) const { return platform == Platform::macOS ? macOS : linuxOS; }
};

// Every client, in the order the usage text and `status` list them.
std::span<const AgentClient> agentClients();

// The client named `identifier`, or nullptr.
const AgentClient* findAgentClient(std::string_view identifier);

// The client's file on `platform`, from HOME, XDG_CONFIG_HOME and the client's own variables in
// `getenv` (by default the process's environment), or from its editor's setting; for a client with
// several names, the first of them that exists in the folder, else the first. Throws
// AccessCommandError when HOME is needed and is not an absolute path.
std::filesystem::path configurationFile(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv = nullptr,
                                        Platform platform = kThisPlatform);

// Whether the client's configuration folder (or its file) exists on this machine: the folder its
// variable or its editor's setting names when one is set, else its presence folder. Never throws:
// a client whose location is unknown is not there.
bool isSetUpHere(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv = nullptr);

// The file's location as the usage text shows it: "~/.cursor/mcp.json", "~/.codex/config.toml
// ($CODEX_HOME/config.toml)", "~/.cline/data/settings/cline_mcp_settings.json
// ($CLINE_MCP_SETTINGS_PATH, else $CLINE_DATA_DIR/settings/cline_mcp_settings.json, else ...)",
// "~/.config/kilo/kilo.jsonc (else the first there of kilo.json, ...)", "~/.config/goose/config.yaml
// ($GOOSE_PATH_ROOT/config/config.yaml)", ".../mcp_settings.json (elsewhere when the editor's
// setting roo-cline.customStoragePath names a folder)".
std::string describeLocation(const AgentClient& client, Platform platform = kThisPlatform);

}  // namespace vocora::access
