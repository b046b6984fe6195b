// The history server's one entry in an agent client's configuration text, which belongs to the
// client and to the person: read, set and removed in the shape and the place the client expects
// (AgentClients.h), with every other byte kept. ConnectionCommands calls these for connect,
// disconnect and status. JSON files are edited by JsonEdit.h, the Codex config.toml by TomlEdit.h,
// Continue's and Goose's config.yaml by YamlEdit.h; each refuses, with one sentence naming the file
// and saying it was left unchanged (AccessCommandError), what it cannot edit without loss.
//
// Pure functions of their arguments; nothing here touches the disk. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPAccess/clientconfig/JsonEdit.h"
#include "VocoraMCPAccess/clientconfig/ServerEntry.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {

// What withServerEntry added to a text besides our entry, for withoutServerEntry to take out with
// it, so that the text is given back as it was; nothing for Continue's YAML, whose list goes with
// our item when that was all it held. A plain value.
struct AddedWithEntry {
  JsonAddition json;                         // JSON: the objects made for the entry, the blanks it replaced
  std::optional<std::string> tomlSeparator;  // TOML: the line ends before our section; nullopt: unknown

  friend bool operator==(const AddedWithEntry&, const AddedWithEntry&) = default;
};

// The entry named AppDataNamespace::mcpServerName in `text` (empty text: a file that is not there
// yet), or nullopt. Refuses text that withServerEntry would refuse.
std::optional<ServerEntry> serverEntryIn(const AgentClient& client, std::string_view text,
                                         const std::filesystem::path& file);

// `text` with our entry set to `config`'s command, arguments and environment in the client's
// shape: in place of an earlier entry, or else last among the client's servers (their object,
// list or mapping created last in the top mapping when missing); in TOML appended as a new section
// after our old tables are removed. A new JSON file starts with the client's "$schema" member, if it
// has one; a new config.yaml of Continue's with the name, version and schema it needs. `added`, when
// given, is set to what the edit added besides the entry.
std::string withServerEntry(const AgentClient& client, std::string_view text, const VocoraMCPIntegrationConfig& config,
                            const std::filesystem::path& file, AddedWithEntry* added = nullptr);

// `text` without our entry, and without what `added` says came with it (in YAML without the
// servers' list or mapping too when ours was all it held); `text` itself, unchanged, when it holds
// none. With what withServerEntry answered, and nothing else changed, that is the text it was given;
// a JSON object that the entry came with stays when something else has been put in it meanwhile.
std::string withoutServerEntry(const AgentClient& client, std::string_view text, const std::filesystem::path& file,
                               const AddedWithEntry& added = {});

}  // namespace vocora::access
