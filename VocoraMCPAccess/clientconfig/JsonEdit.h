// Edits of one member of a JSON file that belongs to someone else, as text; ClientConfigEdit.h
// calls them for every client but Codex.
//
// Clients' settings files are JSON as people write it: with // and /* */ comments, trailing commas,
// numbers and escapes spelt their own way, tabs or spaces, CRLF line ends. The tokenizer
// (JsonTokenizer.h) finds the span of the one member to change (its key and value) and the change
// is spliced in: the value replaced, or the member inserted after the last one of its object with
// its neighbours' layout (JsonLayout.h), or the member and its separator removed (with the objects
// that were made for it, when the caller says which). Every other byte stays as it was, numbers of
// any size or spelling included. The result is then read back by the same tokenizer, and
// everything but the member must equal the original (keys in their order, numbers spelt as they
// were) and the member must equal what was asked for; otherwise the edit is refused.
//
// Refused, with one sentence naming the file (AccessCommandError, from fileLeftUnchanged): what
// the tokenizer refuses (text that is not JSON with comments and trailing commas, a key twice in
// one object, a // comment ended by a carriage return alone, nesting deeper than 256 levels), a
// top level or a container that is not an object, an existing member that is not an object, and
// an edit that would not read back as intended.
//
// Pure functions of their arguments; nothing here touches the disk. Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vocora::access {

// Where the member lives: the keys from the top object down to the object that holds it, and its
// key there.
struct JsonMemberPath {
  std::span<const std::string_view> container;
  std::string_view name;
};

// What jsonWithMember added besides the member, so that jsonWithoutMember can take it out too.
struct JsonAddition {
  // How many objects of the path, the innermost ones, it created for the member.
  std::size_t createdObjects = 0;
  // What the deepest object of the path that was there held between its braces, when it had no
  // member: blanks and line ends.
  std::optional<std::string> emptyObject;

  friend bool operator==(const JsonAddition&, const JsonAddition&) = default;
};

// The member's value in `text`, or nullopt when `text` is blank or holds no such member. Numbers
// as nlohmann::json reads them, and one beyond a double's range as an infinity of its sign.
std::optional<nlohmann::json> jsonMember(std::string_view text, const JsonMemberPath& path,
                                         const std::filesystem::path& file);

// `text` with the member set to `value`: the earlier value's text replaced, or the member added
// last in its object, with the objects of the path that are missing. Blank text becomes a new file
// of `newFile`'s members followed by the path, pretty-printed with two spaces. `added`, when
// given, is set to what was added besides the member (nothing when it was replaced).
std::string jsonWithMember(std::string_view text, const JsonMemberPath& path, const nlohmann::json& value,
                           const nlohmann::ordered_json& newFile, const std::filesystem::path& file,
                           JsonAddition* added = nullptr);

// `text` without the member; `text` itself, unchanged, when it holds no such member. The objects
// of the path stay, emptied, except for what `added` says the member came with: the objects it
// names go too while they hold nothing but the way to the member, and the deepest object left
// empty gets back the blanks it held between its braces. Given what jsonWithMember answered, and
// nothing changed but the member, that is the text jsonWithMember was given.
std::string jsonWithoutMember(std::string_view text, const JsonMemberPath& path, const std::filesystem::path& file,
                              const JsonAddition& added = {});

}  // namespace vocora::access
