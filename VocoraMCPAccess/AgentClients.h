// The agent clients that `vocora-mcp-access connect` configures, and where each keeps the user-level
// configuration file that lists its MCP servers.
//
// A fixed table; nothing here touches the disk. Safe from any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::access {

enum class ClientFileFormat {
  // A JSON object whose "mcpServers" member maps server names to {command, args, env}.
  mcpServersJSON,
  // The Codex config.toml, with one [mcp_servers.NAME] table per server.
  codexTOML,
};

struct AgentClient {
  std::string_view identifier;   // the command-line name and the credential's integration identifier
  std::string_view displayName;  // the credential's name unless --name gives another
  ClientFileFormat format;
};

// claude-desktop, claude-code, cursor, gemini, qwen, codex, in that order.
std::span<const AgentClient> agentClients();

// The client named `identifier`, or nullptr.
const AgentClient* findAgentClient(std::string_view identifier);

// The client's user-level configuration file, from HOME, XDG_CONFIG_HOME for Claude Desktop (used
// when it is an absolute path, as the XDG rules say) and CODEX_HOME for Codex (used when it is set,
// a relative one taken against the current directory, as Codex does) in `getenv`, by default the
// process's environment. Throws AccessCommandError when HOME is needed and is not an absolute path.
std::filesystem::path configurationFile(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv = nullptr);

}  // namespace vocora::access
