// Edits of the history server's one entry in a client's configuration text, which belongs to the
// client and to the person: everything that is not our entry keeps its value and its place.
//
// JSON ("mcpServers" files) is parsed with its keys in their original order and rewritten with the
// indentation it had; a file with comments or one that does not parse is refused, since rewriting
// would lose or guess. Codex's TOML is edited as text: our own tables ([mcp_servers.NAME] and its
// sub-tables) are cut out and the new section is appended, every other byte stays, and the result
// is read back with a TOML parser and compared with the original before it is handed back.
//
// Pure functions of their arguments; nothing here touches the disk. Safe from any thread. Every
// refusal is an AccessCommandError whose sentence names `file` and says the file was left unchanged.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {

// The server entry as a client's file holds it; members the file lacks, or holds with other types,
// are left empty.
struct ServerEntry {
  std::string command;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};

// The entry named AppDataNamespace::mcpServerName in `text` (empty text: a file that is not there
// yet), or nullopt. Refuses text that withServerEntry would refuse.
std::optional<ServerEntry> serverEntryIn(ClientFileFormat format, std::string_view text,
                                         const std::filesystem::path& file);

// `text` with our entry set to `config`'s command, arguments and environment: in JSON in place of an
// earlier entry or else last in "mcpServers" (created last in the top object when missing); in TOML
// appended as a new section after our old tables are removed.
std::string withServerEntry(ClientFileFormat format, std::string_view text, const VocoraMCPIntegrationConfig& config,
                            const std::filesystem::path& file);

// `text` without our entry; `text` itself, unchanged, when it holds none.
std::string withoutServerEntry(ClientFileFormat format, std::string_view text, const std::filesystem::path& file);

}  // namespace vocora::access
