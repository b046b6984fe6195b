// Edits of one entry of a top-level collection in a YAML file that belongs to someone else, as
// text; ClientConfigEdit.h calls them for two clients' config.yaml: an item of a list, told apart
// by its "name" (Continue's "mcpServers"), or a member of a mapping, told apart by its key
// (Goose's "extensions").
//
// The file is read into a tree whose nodes know their bytes (YamlDocument.h), and the change is
// spliced in by whole lines: our entry's lines replaced, or new lines added after the collection's
// last entry (after the top mapping's last line, with the collection's key, when there is no such
// collection), or our entry's lines removed (the collection's key with them when ours was its only
// entry). An entry's lines run from its "-" (or its key) to its last line, and on over the comment
// lines just below that are indented beyond its "-" (or key): those speak of the entry, so new lines
// go after them, a replaced entry keeps them after it and a removed one takes them along. A new
// entry is indented as the file indents (a list item's "-" as the list's items, what follows the
// "-" as their first, the nested lists and mappings as the file's first) and ends its lines as the
// file does; every other byte stays as it was, comments, anchors, quoting and blank lines included.
// The result is read back with the same parser, and everything but our entry must be the same data
// as before and our entry the data asked for; otherwise the edit is refused.
//
// Refused, with one sentence naming the file (AccessCommandError, from fileLeftUnchanged): what
// readYaml refuses, a document that is not a mapping or is one in flow style ({...}), a collection
// key that holds anything but a list (a mapping) or holds one in flow style ([...], {...}), an
// anchor, an alias or a tag on the collection or on its key or anywhere inside our entry, and an
// entry of the collection that is an alias (something else may share what changes; anchors and
// tags on the other entries stay, since nothing of theirs changes), our entry twice, and an edit
// that would not read back as intended.
//
// Pure functions of their arguments; nothing here touches the disk. Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vocora::access {

// Where the item lives: the top-level key of its list, and the "name" that tells it apart.
struct YamlListItem {
  std::string_view list;
  std::string_view name;
};

// The item in `text` as JSON (scalars as their text, aliases as null), or nullopt when `text`
// holds no document or no such item.
std::optional<nlohmann::json> yamlListItem(std::string_view text, const YamlListItem& item,
                                           const std::filesystem::path& file);

// `text` with the item set to `value`, an object whose "name" is the item's: in place of an
// earlier one, or last in its list, the list created last in the top mapping when missing. A blank
// text (a file not there yet) becomes `newFile` (YAML text with a line feed after each line) and
// the list, with line feeds; a text without a document but with comments, or an empty document,
// keeps what it has and gets `newFile` and the list after it, with its line ends.
std::string yamlWithListItem(std::string_view text, const YamlListItem& item, const nlohmann::ordered_json& value,
                             std::string_view newFile, const std::filesystem::path& file);

// `text` without the item (and without its list's key when it was the only item); `text` itself,
// unchanged, when it holds no such item.
std::string yamlWithoutListItem(std::string_view text, const YamlListItem& item, const std::filesystem::path& file);

// Where a mapping's entry lives: the top-level key of its mapping, and its own key there.
struct YamlMappingEntry {
  std::string_view mapping;
  std::string_view key;
};

// The entry's value in `text` as JSON (scalars as their text, aliases as null), or nullopt when
// `text` holds no document or no such entry.
std::optional<nlohmann::json> yamlMappingEntry(std::string_view text, const YamlMappingEntry& entry,
                                               const std::filesystem::path& file);

// `text` with the entry's value set to `value`, an object: in place of an earlier one, or last in
// its mapping, the mapping created last in the top mapping when missing. A text without a
// document (blank, or comments alone) keeps what it has and gets the mapping.
std::string yamlWithMappingEntry(std::string_view text, const YamlMappingEntry& entry,
                                 const nlohmann::ordered_json& value, const std::filesystem::path& file);

// `text` without the entry (and without its mapping's key when it was the only entry); `text`
// itself, unchanged, when it holds no such entry.
std::string yamlWithoutMappingEntry(std::string_view text, const YamlMappingEntry& entry,
                                    const std::filesystem::path& file);

}  // namespace vocora::access
