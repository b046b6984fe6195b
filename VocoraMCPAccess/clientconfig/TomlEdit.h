// Edits of the history server's table in the Codex config.toml, as text; ClientConfigEdit.h calls
// them for the Codex client.
//
// Our own tables ([mcp_servers.NAME] and its sub-tables, however their keys are spelt) are cut out
// and the new section is appended; every other byte stays, line ends included. The result is read
// back with a TOML parser: everything else must equal the original and our table the rendering.
// Refused, with one sentence naming the file: text that is not TOML, our server defined other than
// as its own table (inline, or by dotted keys elsewhere), and an edit that does not read back as
// intended.
//
// Pure functions of their arguments; nothing here touches the disk. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VocoraMCPAccess/clientconfig/ServerEntry.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {

// Our server's table in `text`, or nullopt.
std::optional<ServerEntry> tomlServerEntry(std::string_view text, const std::filesystem::path& file);

// `text` with our tables removed and, when `config` is given, its codexTOML section appended.
// Answers `text` itself, unchanged, when there is nothing to remove and nothing to add.
std::string tomlWithServer(std::string_view text, const VocoraMCPIntegrationConfig* config,
                           const std::filesystem::path& file);

}  // namespace vocora::access
