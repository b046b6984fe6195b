#include "VocoraMCPAccess/clientconfig/YamlEdit.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ConfigText.h"
#include "VocoraMCPAccess/clientconfig/YamlDocument.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Kind = YamlNode::Kind;

// --- Finding the item ----------------------------------------------------------------------------

// Where the item is in a document.
struct Found {
  const YamlNode* root = nullptr;  // the top mapping; nullptr: the text holds no document
  const YamlNode* key = nullptr;   // the list's key, when the list is there
  const YamlNode* list = nullptr;
  std::optional<std::size_t> index;  // our item's, among the list's items
};

bool isNamed(const YamlNode& node, std::string_view name) {
  const YamlNode* value = node.member("name");
  return value != nullptr && value->kind == Kind::scalar && value->text == name;
}

// A document of nothing but "---" holds an empty plain scalar: no settings, as a text without one.
bool holdsNothing(const std::optional<YamlNode>& root) {
  return !root || (root->kind == Kind::scalar && root->plain && root->text.empty() && root->tag.empty() &&
                   root->anchor.empty());
}

// The first node within `node` (itself included) that has an anchor or a tag or is an alias.
const YamlNode* sharedNode(const YamlNode& node) {
  if (node.kind == Kind::alias || !node.tag.empty() || !node.anchor.empty()) return &node;
  for (const YamlNode& child : node.children) {
    if (const YamlNode* shared = sharedNode(child)) return shared;
  }
  return nullptr;
}

AccessCommandError sharedInList(std::string_view text, const YamlNode& node, const YamlListItem& item,
                                const fs::path& file) {
  return fileLeftUnchanged(file,
                           "has an anchor, an alias or a tag in its " + inQuotes(item.list) + " list (" +
                               yamlPosition(text, node.start) + "), which something else may share",
                           "edit the list by hand");
}

Found find(const YamlDocument& doc, const YamlListItem& item, const fs::path& file) {
  Found found;
  if (holdsNothing(doc.root)) return found;
  const YamlNode& root = *doc.root;
  if (root.kind != Kind::mapping) {
    throw fileLeftUnchanged(file, "does not hold a YAML mapping", "repair it, or move it away to start a new one");
  }
  if (root.flow) throw fileLeftUnchanged(file, "holds its settings in flow style ({...})", "add the entry by hand");
  found.root = &root;
  for (std::size_t i = 0; i + 1 < root.children.size(); i += 2) {
    if (root.children[i].kind == Kind::scalar && root.children[i].text == item.list) {
      found.key = &root.children[i];
      found.list = &root.children[i + 1];
    }
  }
  if (found.list == nullptr) return found;
  const YamlNode& list = *found.list;
  if (const YamlNode* shared = sharedNode(*found.key)) throw sharedInList(doc.text, *shared, item, file);
  if (list.kind == Kind::alias || !list.tag.empty() || !list.anchor.empty()) {
    throw sharedInList(doc.text, list, item, file);
  }
  if (list.kind != Kind::sequence) {
    throw fileLeftUnchanged(file, "has a " + inQuotes(item.list) + " member that is not a list", "repair it");
  }
  if (list.flow) {
    throw fileLeftUnchanged(file, "has its " + inQuotes(item.list) + " list in flow style ([...])",
                            "write it with one \"- \" item a line, or add the entry by hand");
  }
  for (std::size_t i = 0; i < list.children.size(); ++i) {
    const YamlNode& child = list.children[i];
    if (child.kind == Kind::alias) throw sharedInList(doc.text, child, item, file);
    if (!isNamed(child, item.name)) continue;
    if (found.index) {
      throw fileLeftUnchanged(file,
                              "has the " + std::string(item.name) + " server twice in its " + inQuotes(item.list) +
                                  " list",
                              "remove one of them");
    }
    if (const YamlNode* shared = sharedNode(child)) throw sharedInList(doc.text, *shared, item, file);
    found.index = i;
  }
  return found;
}

// --- Lines: positions are byte offsets into the text ---------------------------------------------

// Where the line holding `pos` starts; the first line after a byte-order mark.
std::size_t lineStart(std::string_view text, std::size_t pos) {
  const std::size_t feed = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  if (feed != std::string_view::npos) return feed + 1;
  const std::size_t mark = byteOrderMarkLength(text);
  return pos >= mark ? mark : 0;
}

bool startsLine(std::string_view text, std::size_t pos) {
  return text.substr(lineStart(text, pos), pos - lineStart(text, pos)).find_first_not_of(' ') == std::string_view::npos;
}

std::size_t columnOf(std::string_view text, std::size_t pos) { return pos - lineStart(text, pos); }

// Where the lines that a node ending at `end` ends on end: past the blanks, a comment and the line
// end that follow it; `end` itself when it stands at a line's start (a block scalar takes its
// line ends with it). nullopt when anything else follows on its line.
std::optional<std::size_t> linesEnd(std::string_view text, std::size_t end) {
  if (startsLine(text, end)) return lineStart(text, end);
  std::size_t i = end;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '#') i = text.find('\n', i);
  if (i < text.size() && text[i] == '\r') ++i;
  if (i < text.size() && text[i] != '\n') return std::nullopt;
  return i >= text.size() ? text.size() : i + 1;
}

// Past the comment lines from `pos` (a line's start) that are indented beyond `column`: they speak
// of what stands above them.
std::size_t afterCommentsBeyond(std::string_view text, std::size_t pos, std::size_t column) {
  while (pos < text.size()) {
    const std::size_t hash = text.find_first_not_of(' ', pos);
    if (hash == std::string_view::npos || text[hash] != '#' || hash - pos <= column) break;
    const std::size_t feed = text.find('\n', hash);
    pos = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  return pos;
}

// Where the "-" of the list's item `index` is, provided it begins its line.
std::optional<std::size_t> dashOf(std::string_view text, const YamlNode& list, std::size_t index) {
  std::size_t pos = index == 0 ? list.start : list.children[index - 1].end;
  while (pos < text.size()) {
    if (text[pos] == ' ' || text[pos] == '\r' || text[pos] == '\n') {
      ++pos;
    } else if (text[pos] == '#') {
      pos = text.find('\n', pos);
    } else {
      break;
    }
  }
  if (pos >= text.size() || text[pos] != '-' || !startsLine(text, pos)) return std::nullopt;
  return pos;
}

// --- Writing the item ----------------------------------------------------------------------------

// How the file indents what a key holds: a mapping by `mappingUnit` blanks, the "-" of a list by
// `listOffset` (which may be none); and how far after its "-" an item begins (`-   name: a`): an
// item of our list `entryOffset`, any other `itemOffset`.
struct Layout {
  std::size_t mappingUnit = 2;
  std::size_t listOffset = 2;
  std::size_t itemOffset = 2;
  std::size_t entryOffset = 2;
};

// How far after its "-" the first item of `node` begins, when it is a block sequence whose first
// item begins on the line of its "-".
std::optional<std::size_t> itemOffsetOf(std::string_view text, const YamlNode& node) {
  if (node.kind != Kind::sequence || node.flow || node.children.empty()) return std::nullopt;
  const std::size_t first = node.children.front().start;
  std::size_t dash = first;
  while (dash > 0 && text[dash - 1] == ' ') --dash;
  if (dash == 0 || dash == first || text[dash - 1] != '-') return std::nullopt;
  return first - (dash - 1);  // the "-" and the blanks after it are a byte each
}

void findLayout(std::string_view text, const YamlNode& node, std::optional<std::size_t>& mappingUnit,
                std::optional<std::size_t>& listOffset, std::optional<std::size_t>& itemOffset) {
  if (!itemOffset) itemOffset = itemOffsetOf(text, node);
  if (node.kind == Kind::mapping && !node.flow) {
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      const YamlNode& key = node.children[i];
      const YamlNode& value = node.children[i + 1];
      if (!startsLine(text, key.start) || value.flow || value.children.empty()) continue;
      const std::size_t inner = value.kind == Kind::mapping ? value.children.front().start : value.start;
      if (!startsLine(text, inner) || columnOf(text, inner) < columnOf(text, key.start)) continue;
      const std::size_t offset = columnOf(text, inner) - columnOf(text, key.start);
      if (value.kind == Kind::mapping && offset > 0 && !mappingUnit) mappingUnit = offset;
      if (value.kind == Kind::sequence && !listOffset) listOffset = offset;
    }
  }
  for (const YamlNode& child : node.children) findLayout(text, child, mappingUnit, listOffset, itemOffset);
}

// The file's layout, its first instance of each habit; our items begin after their "-" as those of
// `list`, our list, when it shows that.
Layout layoutOf(const YamlDocument& doc, const YamlNode* list) {
  std::optional<std::size_t> mappingUnit;
  std::optional<std::size_t> listOffset;
  std::optional<std::size_t> itemOffset;
  if (doc.root) findLayout(doc.text, *doc.root, mappingUnit, listOffset, itemOffset);
  Layout layout;
  layout.mappingUnit = mappingUnit.value_or(2);
  layout.listOffset = listOffset.value_or(layout.mappingUnit);
  layout.itemOffset = itemOffset.value_or(2);
  const std::optional<std::size_t> neighbours = list != nullptr ? itemOffsetOf(doc.text, *list) : std::nullopt;
  layout.entryOffset = neighbours.value_or(layout.itemOffset);
  return layout;
}

// "\uXXXX" for a character of the Basic Multilingual Plane.
void appendEscaped(std::string& out, std::uint32_t c) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0xF];
}

// `text` as a double-quoted scalar. What either version of YAML could read as a line break, or
// does not allow as written (controls, U+FEFF, U+FFFE, U+FFFF), is escaped; ill-formed UTF-8,
// which the configuration never holds, becomes U+FFFD.
std::string doubleQuoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    bool wellFormed = length > 0 && i + length <= text.size();
    std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3Fu);
    }
    wellFormed = wellFormed && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) &&
                 !(length == 3 && c < 0x800) && !(length == 4 && c < 0x10000);
    if (!wellFormed) {
      out += "\\uFFFD";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
               c == 0xFFFF) {
      appendEscaped(out, c);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out + "\"";
}

// A key as plain text when no reader of YAML could take it for anything but that text.
std::string keyText(std::string_view key) {
  static constexpr std::string_view kWords[] = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  const bool identifier = !key.empty() && (std::isalpha(static_cast<unsigned char>(key[0])) != 0 || key[0] == '_') &&
                          std::all_of(key.begin(), key.end(), [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
                          });
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  const bool word = std::find(std::begin(kWords), std::end(kWords), lower) != std::end(kWords);
  return identifier && !word ? std::string(key) : doubleQuoted(key);
}

std::string scalarText(const ordered_json& value) {
  if (value.is_string()) return doubleQuoted(value.get_ref<const std::string&>());
  if (value.is_object()) return "{}";
  if (value.is_array()) return "[]";
  return value.dump();
}

void renderSequence(const ordered_json& items, const std::string& indent, bool firstInline, const Layout& layout,
                    std::size_t itemOffset, std::string& out);

// The members of `object`, one a line at `indent`, the first without it when it follows a "- ".
void renderMapping(const ordered_json& object, const std::string& indent, bool firstInline, const Layout& layout,
                   std::string& out) {
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    if (!first || !firstInline) out += indent;
    first = false;
    out += keyText(key) + ":";
    if (value.is_object() && !value.empty()) {
      out += "\n";
      renderMapping(value, indent + std::string(layout.mappingUnit, ' '), false, layout, out);
    } else if (value.is_array() && !value.empty()) {
      out += "\n";
      renderSequence(value, indent + std::string(layout.listOffset, ' '), false, layout, layout.itemOffset, out);
    } else {
      out += " " + scalarText(value) + "\n";
    }
  }
}

// The items of `items`, each after a "-" and `itemOffset` - 1 blanks.
void renderSequence(const ordered_json& items, const std::string& indent, bool firstInline, const Layout& layout,
                    std::size_t itemOffset, std::string& out) {
  bool first = true;
  for (const ordered_json& item : items) {
    if (!first || !firstInline) out += indent;
    first = false;
    out += "-" + std::string(itemOffset - 1, ' ');
    const std::string inner = indent + std::string(itemOffset, ' ');
    if (item.is_object() && !item.empty()) {
      renderMapping(item, inner, true, layout, out);
    } else if (item.is_array() && !item.empty()) {
      renderSequence(item, inner, true, layout, layout.itemOffset, out);
    } else {
      out += scalarText(item) + "\n";
    }
  }
}

// The item as a list's one item with its "-" at `indent`, each line ended with a line feed.
std::string renderedItem(const ordered_json& value, const std::string& indent, const Layout& layout) {
  std::string out;
  renderSequence(ordered_json::array({value}), indent, false, layout, layout.entryOffset, out);
  return out;
}

// The list's key at `indent`, holding the item.
std::string renderedList(const YamlListItem& item, const ordered_json& value, const std::string& indent,
                         const Layout& layout) {
  return indent + keyText(item.list) + ":\n" +
         renderedItem(value, indent + std::string(layout.listOffset, ' '), layout);
}

// --- Splicing and the read-back ------------------------------------------------------------------

AccessCommandError unsafe(const fs::path& file) {
  return fileLeftUnchanged(file, "could not be edited without changing other settings", "add the entry by hand");
}

// `text` with `lines` (each ending with `lineEnd`) inserted at `at`, a line's start or the text's
// end; after a last line without a line end, the line end goes before them rather than after.
std::string withLinesAt(std::string_view text, std::size_t at, std::string lines, std::string_view lineEnd) {
  if (at == text.size() && !text.empty() && !text.ends_with('\n')) {
    lines.erase(lines.size() - lineEnd.size());
    lines.insert(0, lineEnd);
  }
  return std::string(text.substr(0, at)) + lines + std::string(text.substr(at));
}

// The settings of `root` besides the item: its list without the named items, and without its key
// when nothing else was in it. A document that holds nothing is an empty mapping.
YamlNode restOf(const std::optional<YamlNode>& root, const YamlListItem& item) {
  if (holdsNothing(root)) {
    YamlNode empty;
    empty.kind = Kind::mapping;
    return empty;
  }
  YamlNode rest = *root;
  for (std::size_t i = 0; rest.kind == Kind::mapping && i + 1 < rest.children.size(); i += 2) {
    YamlNode& list = rest.children[i + 1];
    if (rest.children[i].kind != Kind::scalar || rest.children[i].text != item.list || list.kind != Kind::sequence) {
      continue;
    }
    const auto named = [&](const YamlNode& child) { return isNamed(child, item.name); };
    const auto kept = std::remove_if(list.children.begin(), list.children.end(), named);
    if (kept == list.children.end()) continue;
    list.children.erase(kept, list.children.end());
    if (list.children.empty()) {
      rest.children.erase(rest.children.begin() + static_cast<std::ptrdiff_t>(i),
                          rest.children.begin() + static_cast<std::ptrdiff_t>(i + 2));
    }
    break;
  }
  return rest;
}

// `edited`, once it reads back as `rest` with the item set to `value` (nullptr: without it);
// otherwise the refusal.
std::string checked(std::string edited, const YamlNode& rest, const YamlListItem& item, const ordered_json* value,
                    const fs::path& file) {
  try {
    const YamlDocument after = readYaml(edited, file);
    const Found found = find(after, item, file);
    if (!sameYaml(restOf(after.root, item), rest)) throw unsafe(file);
    if (value == nullptr) {
      if (found.index) throw unsafe(file);
      return edited;
    }
    const std::string alone = renderedItem(*value, "", Layout{});
    const YamlDocument expected = readYaml(alone, file);
    if (!found.index || !sameYaml(found.list->children[*found.index], expected.root->children.front())) {
      throw unsafe(file);
    }
  } catch (const AccessCommandError&) {
    throw unsafe(file);
  }
  return edited;
}

json asJson(const YamlNode& node) {
  switch (node.kind) {
    case Kind::scalar:
      return node.text;
    case Kind::alias:
      break;
    case Kind::sequence: {
      json array = json::array();
      for (const YamlNode& child : node.children) array.push_back(asJson(child));
      return array;
    }
    case Kind::mapping: {
      json object = json::object();
      for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
        if (node.children[i].kind == Kind::scalar) object[node.children[i].text] = asJson(node.children[i + 1]);
      }
      return object;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<json> yamlListItem(std::string_view text, const YamlListItem& item, const fs::path& file) {
  if (isBlank(text)) return std::nullopt;
  const YamlDocument doc = readYaml(text, file);
  const Found found = find(doc, item, file);
  if (!found.index) return std::nullopt;
  return asJson(found.list->children[*found.index]);
}

std::string yamlWithListItem(std::string_view text, const YamlListItem& item, const ordered_json& value,
                             std::string_view newFile, const fs::path& file) {
  const std::string lineEnd(lineEndOf(text));
  const YamlNode settings = restOf(readYaml(newFile, file).root, item);
  if (isBlank(text)) {
    return checked(std::string(newFile) + renderedList(item, value, "", Layout{}), settings, item, &value, file);
  }

  const YamlDocument doc = readYaml(text, file);
  const Found found = find(doc, item, file);
  const Layout layout = layoutOf(doc, found.list);
  if (found.root == nullptr) {
    // Comments alone, or an empty document: they stay, and the new file's settings follow.
    const std::string added = withLineEnds(std::string(newFile) + renderedList(item, value, "", layout), lineEnd);
    return checked(withLinesAt(text, text.size(), added, lineEnd), settings, item, &value, file);
  }
  const YamlNode rest = restOf(doc.root, item);
  if (found.index) {
    const YamlNode& ours = found.list->children[*found.index];
    const std::optional<std::size_t> dash = dashOf(text, *found.list, *found.index);
    const std::optional<std::size_t> end = dash ? linesEnd(text, ours.end) : std::nullopt;
    if (!end) throw unsafe(file);
    const std::size_t start = lineStart(text, *dash);
    std::string lines = withLineEnds(renderedItem(value, std::string(*dash - start, ' '), layout), lineEnd);
    if (*end == text.size() && !text.ends_with('\n')) lines.erase(lines.size() - lineEnd.size());
    return checked(std::string(text.substr(0, start)) + lines + std::string(text.substr(*end)), rest, item, &value,
                   file);
  }
  if (found.list != nullptr) {
    const std::size_t last = found.list->children.size() - 1;
    const std::optional<std::size_t> dash = dashOf(text, *found.list, last);
    const std::optional<std::size_t> end = dash ? linesEnd(text, found.list->end) : std::nullopt;
    if (!end) throw unsafe(file);
    const std::string indent(columnOf(text, *dash), ' ');
    const std::size_t at = afterCommentsBeyond(text, *end, indent.size());
    return checked(withLinesAt(text, at, withLineEnds(renderedItem(value, indent, layout), lineEnd), lineEnd), rest,
                   item, &value, file);
  }
  const YamlNode& firstKey = found.root->children.front();
  const std::optional<std::size_t> end = linesEnd(text, found.root->end);
  if (!end || !startsLine(text, firstKey.start)) throw unsafe(file);
  const std::string indent(columnOf(text, firstKey.start), ' ');
  const std::size_t at = afterCommentsBeyond(text, *end, indent.size());
  return checked(withLinesAt(text, at, withLineEnds(renderedList(item, value, indent, layout), lineEnd), lineEnd),
                 rest, item, &value, file);
}

std::string yamlWithoutListItem(std::string_view text, const YamlListItem& item, const fs::path& file) {
  if (isBlank(text)) return std::string(text);
  const YamlDocument doc = readYaml(text, file);
  const Found found = find(doc, item, file);
  if (!found.index) return std::string(text);
  const YamlNode& list = *found.list;
  // Our item's lines; the list's with its key when ours is all it holds.
  const bool alone = list.children.size() == 1;
  const std::optional<std::size_t> dash = dashOf(text, list, *found.index);
  const std::optional<std::size_t> itemEnd = linesEnd(text, alone ? list.end : list.children[*found.index].end);
  if (!dash || !itemEnd || (alone && !startsLine(text, found.key->start))) throw unsafe(file);
  // The comment lines indented under our item are its own, as for the item appending skips: left
  // behind, they would join the item above, into its block scalar even.
  const std::size_t end = afterCommentsBeyond(text, *itemEnd, columnOf(text, *dash));
  std::size_t start = lineStart(text, alone ? found.key->start : *dash);
  if (end == text.size() && !text.ends_with('\n') && start > 0) {
    // The last line had no line end: the one before it goes instead.
    start -= text.substr(0, start).ends_with("\r\n") ? 2 : 1;
  }
  return checked(std::string(text.substr(0, start)) + std::string(text.substr(end)), restOf(doc.root, item), item,
                 nullptr, file);
}

// --- An entry of a top-level mapping ------------------------------------------------------------

namespace {

// Where the entry is in a document.
struct FoundEntry {
  const YamlNode* root = nullptr;     // the top mapping; nullptr: the text holds no document
  const YamlNode* key = nullptr;      // the mapping's key, when the mapping is there
  const YamlNode* mapping = nullptr;
  std::optional<std::size_t> index;   // our entry's key, among the mapping's children
};

AccessCommandError sharedInMapping(std::string_view text, const YamlNode& node, const YamlMappingEntry& entry,
                                   const fs::path& file) {
  return fileLeftUnchanged(file,
                           "has an anchor, an alias or a tag in its " + inQuotes(entry.mapping) + " mapping (" +
                               yamlPosition(text, node.start) + "), which something else may share",
                           "edit the mapping by hand");
}

FoundEntry findEntry(const YamlDocument& doc, const YamlMappingEntry& entry, const fs::path& file) {
  FoundEntry found;
  if (holdsNothing(doc.root)) return found;
  const YamlNode& root = *doc.root;
  if (root.kind != Kind::mapping) {
    throw fileLeftUnchanged(file, "does not hold a YAML mapping", "repair it, or move it away to start a new one");
  }
  if (root.flow) throw fileLeftUnchanged(file, "holds its settings in flow style ({...})", "add the entry by hand");
  found.root = &root;
  for (std::size_t i = 0; i + 1 < root.children.size(); i += 2) {
    if (root.children[i].kind == Kind::scalar && root.children[i].text == entry.mapping) {
      found.key = &root.children[i];
      found.mapping = &root.children[i + 1];
    }
  }
  if (found.mapping == nullptr) return found;
  const YamlNode& mapping = *found.mapping;
  if (const YamlNode* shared = sharedNode(*found.key)) throw sharedInMapping(doc.text, *shared, entry, file);
  if (mapping.kind == Kind::alias || !mapping.tag.empty() || !mapping.anchor.empty()) {
    throw sharedInMapping(doc.text, mapping, entry, file);
  }
  if (mapping.kind != Kind::mapping) {
    throw fileLeftUnchanged(file, "has a " + inQuotes(entry.mapping) + " member that is not a mapping", "repair it");
  }
  if (mapping.flow) {
    throw fileLeftUnchanged(file, "has its " + inQuotes(entry.mapping) + " mapping in flow style ({...})",
                            "write it with one entry a line, or add the entry by hand");
  }
  for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    const YamlNode& key = mapping.children[i];
    const YamlNode& value = mapping.children[i + 1];
    if (key.kind == Kind::alias) throw sharedInMapping(doc.text, key, entry, file);
    if (value.kind == Kind::alias) throw sharedInMapping(doc.text, value, entry, file);
    if (key.kind != Kind::scalar || key.text != entry.key) continue;
    // The reader refuses a key twice, so there is at most one.
    if (const YamlNode* shared = sharedNode(key)) throw sharedInMapping(doc.text, *shared, entry, file);
    if (const YamlNode* shared = sharedNode(value)) throw sharedInMapping(doc.text, *shared, entry, file);
    found.index = i;
  }
  return found;
}

// The entry with its key at `indent`, each line ended with a line feed.
std::string renderedEntry(const YamlMappingEntry& entry, const ordered_json& value, const std::string& indent,
                          const Layout& layout) {
  std::string out;
  renderMapping(ordered_json::object({{std::string(entry.key), value}}), indent, false, layout, out);
  return out;
}

// The mapping's key at `indent`, holding the entry.
std::string renderedMapping(const YamlMappingEntry& entry, const ordered_json& value, const std::string& indent,
                            const Layout& layout) {
  return indent + keyText(entry.mapping) + ":\n" +
         renderedEntry(entry, value, indent + std::string(layout.mappingUnit, ' '), layout);
}

// The settings of `root` besides the entry: its mapping without the entry, and without its key
// when nothing else was in it. A document that holds nothing is an empty mapping.
YamlNode restOf(const std::optional<YamlNode>& root, const YamlMappingEntry& entry) {
  if (holdsNothing(root)) {
    YamlNode empty;
    empty.kind = Kind::mapping;
    return empty;
  }
  YamlNode rest = *root;
  for (std::size_t i = 0; rest.kind == Kind::mapping && i + 1 < rest.children.size(); i += 2) {
    YamlNode& mapping = rest.children[i + 1];
    if (rest.children[i].kind != Kind::scalar || rest.children[i].text != entry.mapping ||
        mapping.kind != Kind::mapping) {
      continue;
    }
    for (std::size_t k = 0; k + 1 < mapping.children.size(); k += 2) {
      if (mapping.children[k].kind != Kind::scalar || mapping.children[k].text != entry.key) continue;
      mapping.children.erase(mapping.children.begin() + static_cast<std::ptrdiff_t>(k),
                             mapping.children.begin() + static_cast<std::ptrdiff_t>(k + 2));
      if (mapping.children.empty()) {
        rest.children.erase(rest.children.begin() + static_cast<std::ptrdiff_t>(i),
                            rest.children.begin() + static_cast<std::ptrdiff_t>(i + 2));
      }
      return rest;
    }
  }
  return rest;
}

// `edited`, once it reads back as `rest` with the entry set to `value` (nullptr: without it);
// otherwise the refusal.
std::string checked(std::string edited, const YamlNode& rest, const YamlMappingEntry& entry, const ordered_json* value,
                    const fs::path& file) {
  try {
    const YamlDocument after = readYaml(edited, file);
    const FoundEntry found = findEntry(after, entry, file);
    if (!sameYaml(restOf(after.root, entry), rest)) throw unsafe(file);
    if (value == nullptr) {
      if (found.index) throw unsafe(file);
      return edited;
    }
    const YamlDocument expected = readYaml(renderedEntry(entry, *value, "", Layout{}), file);
    if (!found.index || !sameYaml(found.mapping->children[*found.index + 1], expected.root->children[1])) {
      throw unsafe(file);
    }
  } catch (const AccessCommandError&) {
    throw unsafe(file);
  }
  return edited;
}

}  // namespace

std::optional<json> yamlMappingEntry(std::string_view text, const YamlMappingEntry& entry, const fs::path& file) {
  if (isBlank(text)) return std::nullopt;
  const YamlDocument doc = readYaml(text, file);
  const FoundEntry found = findEntry(doc, entry, file);
  if (!found.index) return std::nullopt;
  return asJson(found.mapping->children[*found.index + 1]);
}

std::string yamlWithMappingEntry(std::string_view text, const YamlMappingEntry& entry, const ordered_json& value,
                                 const fs::path& file) {
  const std::string lineEnd(lineEndOf(text));
  const YamlNode nothing = restOf(std::nullopt, entry);
  if (isBlank(text)) return checked(renderedMapping(entry, value, "", Layout{}), nothing, entry, &value, file);

  const YamlDocument doc = readYaml(text, file);
  const FoundEntry found = findEntry(doc, entry, file);
  const Layout layout = layoutOf(doc, nullptr);
  if (found.root == nullptr) {
    // Comments alone, or an empty document: they stay, and the mapping follows.
    const std::string added = withLineEnds(renderedMapping(entry, value, "", layout), lineEnd);
    return checked(withLinesAt(text, text.size(), added, lineEnd), nothing, entry, &value, file);
  }
  const YamlNode rest = restOf(doc.root, entry);
  if (found.index) {
    const YamlNode& key = found.mapping->children[*found.index];
    const std::optional<std::size_t> end =
        startsLine(text, key.start) ? linesEnd(text, found.mapping->children[*found.index + 1].end) : std::nullopt;
    if (!end) throw unsafe(file);
    const std::size_t start = lineStart(text, key.start);
    std::string lines = withLineEnds(renderedEntry(entry, value, std::string(key.start - start, ' '), layout), lineEnd);
    if (*end == text.size() && !text.ends_with('\n')) lines.erase(lines.size() - lineEnd.size());
    return checked(std::string(text.substr(0, start)) + lines + std::string(text.substr(*end)), rest, entry, &value,
                   file);
  }
  if (found.mapping != nullptr) {
    const YamlNode& firstKey = found.mapping->children.front();
    const std::optional<std::size_t> end =
        startsLine(text, firstKey.start) ? linesEnd(text, found.mapping->end) : std::nullopt;
    if (!end) throw unsafe(file);
    const std::string indent(columnOf(text, firstKey.start), ' ');
    const std::size_t at = afterCommentsBeyond(text, *end, indent.size());
    return checked(withLinesAt(text, at, withLineEnds(renderedEntry(entry, value, indent, layout), lineEnd), lineEnd),
                   rest, entry, &value, file);
  }
  const YamlNode& firstKey = found.root->children.front();
  const std::optional<std::size_t> end = linesEnd(text, found.root->end);
  if (!end || !startsLine(text, firstKey.start)) throw unsafe(file);
  const std::string indent(columnOf(text, firstKey.start), ' ');
  const std::size_t at = afterCommentsBeyond(text, *end, indent.size());
  return checked(withLinesAt(text, at, withLineEnds(renderedMapping(entry, value, indent, layout), lineEnd), lineEnd),
                 rest, entry, &value, file);
}

std::string yamlWithoutMappingEntry(std::string_view text, const YamlMappingEntry& entry, const fs::path& file) {
  if (isBlank(text)) return std::string(text);
  const YamlDocument doc = readYaml(text, file);
  const FoundEntry found = findEntry(doc, entry, file);
  if (!found.index) return std::string(text);
  const YamlNode& mapping = *found.mapping;
  // Our entry's lines; the mapping's with its key when ours is all it holds.
  const bool alone = mapping.children.size() == 2;
  const YamlNode& first = alone ? *found.key : mapping.children[*found.index];
  const std::optional<std::size_t> entryEnd =
      linesEnd(text, alone ? mapping.end : mapping.children[*found.index + 1].end);
  if (!entryEnd || !startsLine(text, first.start)) throw unsafe(file);
  // The comment lines indented under our entry are its own, as for a list's item.
  const std::size_t end = afterCommentsBeyond(text, *entryEnd, columnOf(text, mapping.children[*found.index].start));
  std::size_t start = lineStart(text, first.start);
  if (end == text.size() && !text.ends_with('\n') && start > 0) {
    // The last line had no line end: the one before it goes instead.
    start -= text.substr(0, start).ends_with("\r\n") ? 2 : 1;
  }
  return checked(std::string(text.substr(0, start)) + std::string(text.substr(end)), restOf(doc.root, entry), entry,
                 nullptr, file);
}

}  // namespace vocora::access
