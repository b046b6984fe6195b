// A person's YAML file read into a tree whose every node knows the bytes it spans, so that
// YamlEdit.h can splice one item of a list into the text and leave every other byte as it was.
//
// libyaml parses the text; the tree keeps each scalar's text, whether it was plain (its type is
// then the reader's to decide) and every tag and anchor as written, and aliases as the anchor they
// name, unexpanded. Two trees are compared as data: kind, tag, anchor, text, plainness and
// children, wherever they stand in the text; whether a scalar is quoted singly or doubly or written
// as a block, and whether a collection is in flow or block style, do not count.
//
// Refused, with one sentence naming the file (AccessCommandError, from fileLeftUnchanged), besides
// text that is not YAML: what readers of YAML differ on, which the editor could not keep as the
// person's client reads it. That is a line break other than a line feed or a carriage return and
// line feed (a carriage return alone, U+0085, U+2028, U+2029: line breaks in YAML 1.1, text in
// YAML 1.2), a tab outside a value or a comment, more than one document, a key twice in one
// mapping, and nesting deeper than 256 levels.
//
// Pure functions of their arguments; nothing here touches the disk. Safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocora::access {

struct YamlNode {
  enum class Kind { scalar, sequence, mapping, alias };

  Kind kind = Kind::scalar;
  std::string tag;     // as libyaml resolves "!!str" and the like; empty when none is written
  std::string anchor;  // the anchor it defines; for an alias, the one it names
  std::string text;    // a scalar's value
  bool plain = false;  // a scalar written without quotes or a block indicator
  bool flow = false;   // a sequence or mapping in [...] or {...}
  // Byte offsets into the text: where the node begins (a block sequence at its first "-"), and
  // where its last character ends (a block collection at its last descendant's end).
  std::size_t start = 0;
  std::size_t end = 0;
  // A sequence's items; a mapping's keys and values, alternating.
  std::vector<YamlNode> children;

  // The value of the mapping's key whose scalar text is `key`, or nullptr.
  const YamlNode* member(std::string_view key) const;
};

// Whether `a` and `b` hold the same data: kind, tag, anchor, text, plainness and children alike.
bool sameYaml(const YamlNode& a, const YamlNode& b);

struct YamlDocument {
  std::string_view text;
  std::optional<YamlNode> root;  // nullopt: the text holds no document (nothing, or comments)
};

// `text` read as YAML. Throws the refusals above.
YamlDocument readYaml(std::string_view text, const std::filesystem::path& file);

// "line L, column C" of byte `offset` in `text`, both counted from 1, columns in characters.
std::string yamlPosition(std::string_view text, std::size_t offset);

}  // namespace vocora::access
