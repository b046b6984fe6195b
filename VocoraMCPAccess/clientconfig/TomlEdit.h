// Edits of the history server's table in the Codex config.toml, as text; ClientConfigEdit.h calls
// them for the Codex client.
//
// Our own tables ([mcp_servers.NAME] and its sub-tables, however their keys are spelt) are cut out
// and the new section is appended after a blank line; taking it out again takes the line ends that
// set it apart. Every other byte stays, line ends included. The result is read back with a TOML
// parser: everything else must equal the original and our table the rendering.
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

// `text` with our tables removed and its codexTOML section appended after a blank line: the line
// ends that takes go to `separator`, when given.
std::string tomlWithServer(std::string_view text, const VocoraMCPIntegrationConfig& config,
                           const std::filesystem::path& file, std::string* separator = nullptr);

// `text` with our tables removed; `text` itself, unchanged, when it holds none. When they ended the
// text, the line ends before them go too: `separator`, what tomlWithServer answered, when the text
// still ends with it (so that the text is given back as it was), else every blank line.
std::string tomlWithoutServer(std::string_view text, const std::filesystem::path& file,
                              const std::optional<std::string>& separator = std::nullopt);

}  // namespace vocora::access
