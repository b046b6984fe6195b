#include "VocoraMCPAccess/clientconfig/JsonLayout.h"

#include <utility>

#include "VocoraMCPAccess/clientconfig/ConfigText.h"

namespace vocora::access {
namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string oneLine(const nlohmann::json& value, bool spaced) {
  if (!value.is_structured()) return value.dump();
  const std::string colon = spaced ? ": " : ":";
  const std::string comma = spaced ? ", " : ",";
  std::string out(1, value.is_object() ? '{' : '[');
  bool first = true;
  for (const auto& [key, item] : value.items()) {
    if (!first) out += comma;
    first = false;
    if (value.is_object()) out += nlohmann::json(key).dump() + colon;
    out += oneLine(item, spaced);
  }
  return out + (value.is_object() ? '}' : ']');
}

}  // namespace

JsonDocument::JsonDocument(std::string_view source, JsonValue top)
    : text(source),
      root(std::move(top)),
      lineEnd(lineEndOf(source)),
      multiLine(source.substr(root.start, root.end - root.start).find('\n') != std::string_view::npos) {}

std::size_t lineStart(std::string_view text, std::size_t pos) {
  const std::size_t newline = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  return pos == 0 || newline == std::string_view::npos ? 0 : newline + 1;
}

std::size_t afterLine(std::string_view text, std::size_t pos) {
  const std::size_t newline = text.find('\n', pos);
  return newline == std::string_view::npos ? text.size() : newline + 1;
}

std::string indentationAt(std::string_view text, std::size_t pos) {
  const std::size_t start = lineStart(text, pos);
  return std::string(text.substr(start, afterBlanks(text, start, text.size()) - start));
}

bool startsLine(std::string_view text, std::size_t pos) {
  return beforeBlanks(text, pos, lineStart(text, pos)) == lineStart(text, pos);
}

bool endsLine(std::string_view text, std::size_t pos) {
  for (; pos < text.size() && text[pos] != '\n'; ++pos) {
    if (!isSpaceOrTab(text[pos]) && text[pos] != '\r') return false;
  }
  return true;
}

std::size_t lineEndBetween(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '\n') return i > from && text[i - 1] == '\r' ? i - 1 : i;
    if (text.substr(i, 2) == "//") {
      const std::size_t newline = text.find('\n', i);
      if (newline == std::string_view::npos || newline >= to) return std::string_view::npos;
      return text[newline - 1] == '\r' ? newline - 1 : newline;
    }
    if (text.substr(i, 2) == "/*") {
      const std::size_t commentEnd = text.find("*/", i + 2);
      if (commentEnd == std::string_view::npos) return std::string_view::npos;
      i = commentEnd + 1;
    }
  }
  return std::string_view::npos;
}

std::size_t afterBlanks(std::string_view text, std::size_t pos, std::size_t limit) {
  while (pos < limit && isSpaceOrTab(text[pos])) ++pos;
  return pos;
}

std::size_t beforeBlanks(std::string_view text, std::size_t pos, std::size_t limit) {
  while (pos > limit && isSpaceOrTab(text[pos - 1])) --pos;
  return pos;
}

std::string indentUnit(const JsonDocument& doc, const JsonValue& object) {
  for (const JsonValue* candidate : {&object, &doc.root}) {
    if (candidate->members.empty() || !startsLine(doc.text, candidate->members.back().keyStart)) continue;
    const std::string outer = indentationAt(doc.text, candidate->start);
    const std::string inner = indentationAt(doc.text, candidate->members.back().keyStart);
    if (inner.size() > outer.size() && inner.starts_with(outer)) return inner.substr(outer.size());
  }
  return "  ";
}

bool spacedColons(const JsonDocument& doc, const JsonValue& object) {
  for (const JsonValue* candidate : {&object, &doc.root}) {
    if (candidate->members.empty()) continue;
    const JsonMember& member = candidate == &object ? candidate->members.back() : candidate->members.front();
    return doc.text.substr(member.keyEnd, member.value.start - member.keyEnd).find_first_of(" \t") !=
           std::string_view::npos;
  }
  return doc.multiLine;
}

std::string rendered(const nlohmann::json& value, const JsonStyle& style) {
  if (style.oneLine) return oneLine(value, style.spaced);
  const bool tabs = style.unit.find_first_not_of('\t') == std::string::npos;
  const bool blanks = style.unit.find_first_not_of(' ') == std::string::npos;
  // A unit that mixes tabs and blanks is not one nlohmann::json can write.
  const std::string pretty =
      tabs || blanks ? value.dump(static_cast<int>(style.unit.size()), tabs ? '\t' : ' ') : value.dump(2);
  return withLineEnds(pretty, style.lineEnd + style.indent);
}

std::string memberText(std::string_view key, const nlohmann::json& value, const JsonStyle& style) {
  const bool spaced = !style.oneLine || style.spaced;
  return nlohmann::json(std::string(key)).dump() + (spaced ? ": " : ":") + rendered(value, style);
}

}  // namespace vocora::access
