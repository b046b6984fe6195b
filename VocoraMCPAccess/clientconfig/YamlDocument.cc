#include "VocoraMCPAccess/clientconfig/YamlDocument.h"

#include <yaml.h>

#include <algorithm>
#include <new>
#include <set>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ConfigText.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 256;

AccessCommandError notYaml(const fs::path& file, const std::string& where, const char* problem) {
  const std::string what = printable(problem != nullptr ? problem : "unreadable");
  return fileLeftUnchanged(file, "is not valid YAML (" + where + ": " + what + ")",
                           "repair it, or add the entry by hand");
}

// libyaml's events over `text`, one at a time, with their marks turned into byte offsets of the
// text. libyaml counts characters, and would count a byte-order mark into the first line's
// columns when told the encoding, so the mark is cut off here and the encoding set: a text in
// UTF-16 is then not YAML to it, as it is not to the clients.
class Events {
 public:
  Events(std::string_view text, const fs::path& file)
      : text_(text), file_(file), skipped_(byteOrderMarkLength(text)) {
    const std::string_view parsed = text.substr(skipped_);
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      if ((static_cast<unsigned char>(parsed[i]) & 0xC0) != 0x80) characters_.push_back(skipped_ + i);
    }
    characters_.push_back(text.size());
    if (yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(parsed.data()), parsed.size());
  }
  ~Events() {
    release();
    yaml_parser_delete(&parser_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The next event, valid until the next call. Throws the refusal of text that is not YAML.
  const yaml_event_t& next() {
    release();
    if (yaml_parser_parse(&parser_, &event_) == 0) {
      if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
      if (parser_.error == YAML_READER_ERROR) {
        throw notYaml(file_, yamlPosition(text_, skipped_ + parser_.problem_offset), parser_.problem);
      }
      const yaml_mark_t& mark = parser_.problem_mark;
      throw notYaml(file_, "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1),
                    parser_.problem);
    }
    holding_ = true;
    return event_;
  }

  std::size_t offset(const yaml_mark_t& mark) const {
    return mark.index < characters_.size() ? characters_[mark.index] : text_.size();
  }

 private:
  void release() {
    if (holding_) yaml_event_delete(&event_);
    holding_ = false;
  }

  std::string_view text_;
  const fs::path& file_;
  std::size_t skipped_;
  std::vector<std::size_t> characters_;  // the byte offset of each character libyaml counts
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool holding_ = false;
};

std::string stringOf(const yaml_char_t* value) {
  return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
}

class TreeBuilder {
 public:
  TreeBuilder(Events& events, std::string_view text, const fs::path& file)
      : events_(events), text_(text), file_(file) {}

  // The node that `event` begins, read to its end.
  YamlNode node(const yaml_event_t& event, int depth) {
    if (depth > kMaxDepth) {
      throw fileLeftUnchanged(file_, "nests its values more than 256 levels deep", "add the entry by hand");
    }
    YamlNode node;
    node.start = events_.offset(event.start_mark);
    node.end = events_.offset(event.end_mark);
    switch (event.type) {
      case YAML_ALIAS_EVENT:
        node.kind = YamlNode::Kind::alias;
        node.anchor = stringOf(event.data.alias.anchor);
        return node;
      case YAML_SCALAR_EVENT:
        node.tag = stringOf(event.data.scalar.tag);
        node.anchor = stringOf(event.data.scalar.anchor);
        node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        node.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        return node;
      case YAML_SEQUENCE_START_EVENT:
        node.kind = YamlNode::Kind::sequence;
        node.tag = stringOf(event.data.sequence_start.tag);
        node.anchor = stringOf(event.data.sequence_start.anchor);
        node.flow = event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        return collection(std::move(node), YAML_SEQUENCE_END_EVENT, depth);
      case YAML_MAPPING_START_EVENT:
        node.kind = YamlNode::Kind::mapping;
        node.tag = stringOf(event.data.mapping_start.tag);
        node.anchor = stringOf(event.data.mapping_start.anchor);
        node.flow = event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        return collection(std::move(node), YAML_MAPPING_END_EVENT, depth);
      default:
        break;
    }
    throw notYaml(file_, yamlPosition(text_, node.start), "unexpected event");
  }

 private:
  YamlNode collection(YamlNode node, yaml_event_type_t endType, int depth) {
    std::set<std::string> keys;
    for (;;) {
      const yaml_event_t& event = events_.next();
      if (event.type == endType) {
        // A block collection's end event stands where the next token begins, often lines further.
        node.end = node.flow || node.children.empty() ? events_.offset(event.end_mark) : node.children.back().end;
        return node;
      }
      YamlNode child = this->node(event, depth + 1);
      const bool isKey = node.kind == YamlNode::Kind::mapping && node.children.size() % 2 == 0;
      if (isKey && child.kind == YamlNode::Kind::scalar && !keys.insert(child.text).second) {
        const std::string why = "has the key " + inQuotes(child.text) + " twice in one mapping";
        throw fileLeftUnchanged(file_, why + ", which YAML does not allow", "remove one of them");
      }
      node.children.push_back(std::move(child));
    }
  }

  Events& events_;
  std::string_view text_;
  const fs::path& file_;
};

// The line breaks of YAML 1.1 that YAML 1.2 reads as text, and a carriage return alone, which
// readers of either take differently.
void refuseOddLineBreaks(std::string_view text, const fs::path& file) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    const bool odd = (rest.starts_with('\r') && !rest.starts_with("\r\n")) || rest.starts_with("\xC2\x85") ||
                     rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9");
    if (odd) {
      throw fileLeftUnchanged(file,
                              "has a line break other than a line feed (" + yamlPosition(text, i) +
                                  "), and readers of YAML differ on where its lines end",
                              "end that line with a line feed");
    }
  }
}

void scalarSpans(const YamlNode& node, std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  if (node.kind == YamlNode::Kind::scalar || node.kind == YamlNode::Kind::alias) {
    if (node.start < node.end) spans.emplace_back(node.start, node.end);
    return;
  }
  for (const YamlNode& child : node.children) scalarSpans(child, spans);
}

// A tab between the tokens of the structure: readers of YAML differ on which of those they accept
// and on the indentation they count for them. Tabs in values and comments are text.
void refuseTabs(std::string_view text, const YamlNode& root, const fs::path& file) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  scalarSpans(root, spans);
  std::size_t next = 0;
  const std::size_t first = byteOrderMarkLength(text);
  for (std::size_t i = first; i < text.size();) {
    while (next < spans.size() && spans[next].second <= i) ++next;
    if (next < spans.size() && spans[next].first <= i) {
      i = spans[next].second;
      continue;
    }
    const char c = text[i];
    if (c == '#' && (i == first || text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n')) {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return;
      continue;
    }
    if (c == '\t') {
      throw fileLeftUnchanged(file,
                              "has a tab outside a value or a comment (" + yamlPosition(text, i) +
                                  "), and readers of YAML differ on what it means",
                              "replace it with blanks");
    }
    ++i;
  }
}

bool sameStrings(const YamlNode& a, const YamlNode& b) {
  return a.kind == b.kind && a.tag == b.tag && a.anchor == b.anchor && a.text == b.text && a.plain == b.plain;
}

}  // namespace

const YamlNode* YamlNode::member(std::string_view key) const {
  if (kind != Kind::mapping) return nullptr;
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (children[i].kind == Kind::scalar && children[i].text == key) return &children[i + 1];
  }
  return nullptr;
}

bool sameYaml(const YamlNode& a, const YamlNode& b) {
  if (!sameStrings(a, b) || a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!sameYaml(a.children[i], b.children[i])) return false;
  }
  return true;
}

YamlDocument readYaml(std::string_view text, const fs::path& file) {
  refuseOddLineBreaks(text, file);
  YamlDocument document{text, std::nullopt};
  Events events(text, file);
  TreeBuilder builder(events, text, file);
  events.next();  // the stream's start
  for (;;) {
    const yaml_event_t& event = events.next();
    if (event.type == YAML_STREAM_END_EVENT) break;
    // Only a document can start here.
    if (document.root) {
      throw fileLeftUnchanged(file, "holds more than one YAML document", "keep its settings in one");
    }
    document.root = builder.node(events.next(), 1);
    events.next();  // the document's end
  }
  if (document.root) refuseTabs(text, *document.root, file);
  return document;
}

std::string yamlPosition(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = lineStart; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace vocora::access
