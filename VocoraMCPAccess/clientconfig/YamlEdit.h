// Edits of one item of a top-level list in a YAML file that belongs to someone else, as text;
// ClientConfigEdit.h calls them for Continue's config.yaml, whose "mcpServers" list holds one
// mapping per server, told apart by its "name".
//
// The file is read into a tree whose nodes know their bytes (YamlDocument.h), and the change is
// spliced in by whole lines: our item's lines replaced, or new lines added after the list's last
// item (after the top mapping's last line, with the list's key, when there is no list), or our
// item's lines removed (the list's key with them when ours was its only item). An item's lines run
// from its "-" to its last line, and on over the comment lines just below that are indented beyond
// its "-": those speak of the item, so new lines go after them, a replaced item keeps them after
// it and a removed one takes them along. A new item is indented as the file indents (its "-" as the
// list's items, what follows the "-" as their first, the nested lists and mappings as the file's
// first) and ends its lines as the file does; every other byte stays as it was, comments, anchors,
// quoting and blank lines included. The result is read back with the same parser, and everything
// but our item must be the same data as before and our item the data asked for; otherwise the
// edit is refused.
//
// Refused, with one sentence naming the file (AccessCommandError, from fileLeftUnchanged): what
// readYaml refuses, a document that is not a mapping or is one in flow style ({...}), a list key
// that holds anything but a list or holds a list in flow style ([...]), an anchor, an alias or a
// tag on the list or on its key or anywhere inside our item, and an item of the list that is an
// alias (something else may share what changes; anchors and tags on the other items stay, since
// nothing of theirs changes), our item twice, and an edit that would not read back as intended.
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

}  // namespace vocora::access
