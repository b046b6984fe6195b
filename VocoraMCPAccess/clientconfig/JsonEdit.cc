#include "VocoraMCPAccess/clientconfig/JsonEdit.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ConfigText.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

constexpr int kMaxDepth = 256;

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// --- The tokenizer and the spans it finds ------------------------------------------------------

struct Member;

// A value's span in the text, [start, end). Objects keep their members; arrays and scalars only
// their extent.
struct Value {
  enum class Kind { object, array, scalar } kind = Kind::scalar;
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<Member> members;
};

struct Member {
  std::string key;                   // decoded
  std::size_t keyStart = 0;          // the key's opening quote
  std::size_t keyEnd = 0;            // after its closing quote
  Value value;
  std::optional<std::size_t> comma;  // the comma after the value: before the next member, or trailing
};

struct Document {
  std::string_view text;
  Value root;
  ordered_json data;
  std::string lineEnd;  // what the file ends its lines with
  bool multiLine;       // whether the top object spans lines
};

// Reads JSON with comments and trailing commas into spans. It judges structure only; what it
// accepts is then read by nlohmann::json, which judges every value.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const fs::path& file) : text_(text), file_(file) {}

  Value document() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    skipTrivia();
    Value root = value(0);
    skipTrivia();
    if (pos_ != text_.size()) fail(pos_);
    return root;
  }

  // Offsets of the commas that close an object or an array; JSON proper has none.
  const std::vector<std::size_t>& trailingCommas() const { return trailingCommas_; }

  [[noreturn]] void fail(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    throw fileLeftUnchanged(file_,
                            "is not valid JSON (line " + std::to_string(line) + ", column " +
                                std::to_string(offset - lineStart + 1) + ")",
                            "repair it, or add the entry by hand");
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skipTrivia() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        const std::size_t newline = text_.find('\n', pos_);
        pos_ = newline == std::string_view::npos ? text_.size() : newline;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) fail(pos_);
        pos_ = close + 2;
      } else {
        return;
      }
    }
  }

  Value value(int depth) {
    if (depth > kMaxDepth) {
      throw fileLeftUnchanged(file_, "nests its values more than " + std::to_string(kMaxDepth) + " levels deep",
                              "add the entry by hand");
    }
    if (pos_ >= text_.size()) fail(pos_);
    Value v;
    v.start = pos_;
    const char c = text_[pos_];
    if (c == '{') {
      v.kind = Value::Kind::object;
      object(v, depth);
    } else if (c == '[') {
      v.kind = Value::Kind::array;
      array(depth);
    } else if (c == '"') {
      string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      while (pos_ < text_.size() && std::string_view("0123456789+-.eE").find(text_[pos_]) != std::string_view::npos) {
        ++pos_;
      }
    } else if (c >= 'a' && c <= 'z') {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] >= 'a' && text_[pos_] <= 'z') ++pos_;
      const std::string_view word = text_.substr(start, pos_ - start);
      if (word != "true" && word != "false" && word != "null") fail(start);
    } else {
      fail(pos_);
    }
    v.end = pos_;
    return v;
  }

  void string() {
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) fail(pos_);
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) fail(pos_);
      pos_ += c == '\\' ? 2 : 1;
    }
    ++pos_;
  }

  void object(Value& v, int depth) {
    ++pos_;
    skipTrivia();
    std::set<std::string> keys;
    while (!at('}')) {
      if (!at('"')) fail(pos_);
      Member member;
      member.keyStart = pos_;
      string();
      member.keyEnd = pos_;
      try {
        member.key = nlohmann::json::parse(text_.substr(member.keyStart, pos_ - member.keyStart)).get<std::string>();
      } catch (const nlohmann::json::exception&) {
        fail(member.keyStart);
      }
      if (!keys.insert(member.key).second) {
        throw fileLeftUnchanged(file_,
                                "has the key " + inQuotes(member.key) +
                                    " twice in one object, and clients differ in which of the two they read",
                                "remove one of them");
      }
      skipTrivia();
      if (!at(':')) fail(pos_);
      ++pos_;
      skipTrivia();
      member.value = value(depth + 1);
      skipTrivia();
      const bool more = at(',');
      if (more) {
        member.comma = pos_;
        ++pos_;
        skipTrivia();
        if (at('}')) trailingCommas_.push_back(*member.comma);
      } else if (!at('}')) {
        fail(pos_);
      }
      v.members.push_back(std::move(member));
      if (!more) break;
    }
    ++pos_;
  }

  void array(int depth) {
    ++pos_;
    skipTrivia();
    while (!at(']')) {
      (void)value(depth + 1);
      skipTrivia();
      if (!at(',')) break;
      const std::size_t comma = pos_;
      ++pos_;
      skipTrivia();
      if (at(']')) trailingCommas_.push_back(comma);
    }
    if (!at(']')) fail(pos_);
    ++pos_;
  }

  std::string_view text_;
  const fs::path& file_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> trailingCommas_;
};

Document read(std::string_view text, const fs::path& file) {
  Tokenizer tokenizer(text, file);
  Document doc{text, tokenizer.document(), {}, std::string(lineEndOf(text)), false};
  // nlohmann::json reads comments but not trailing commas: blanked, every offset stays where it was.
  std::string plain(text);
  for (const std::size_t comma : tokenizer.trailingCommas()) plain[comma] = ' ';
  try {
    doc.data = ordered_json::parse(plain, nullptr, true, true);
  } catch (const ordered_json::parse_error& error) {
    tokenizer.fail(error.byte == 0 ? 0 : error.byte - 1);
  }
  if (doc.root.kind != Value::Kind::object) {
    throw fileLeftUnchanged(file, "does not hold a JSON object", "repair it, or move it away to start a new one");
  }
  doc.multiLine = text.substr(doc.root.start, doc.root.end - doc.root.start).find('\n') != std::string_view::npos;
  return doc;
}

const Member* findMember(const Value& object, std::string_view key) {
  for (const Member& member : object.members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

// Where the path leads in `doc`: the containers found (the top object first), and the member if
// the whole path is there.
struct Found {
  std::vector<const Value*> containers;
  const Member* member = nullptr;
};

Found find(const Document& doc, const JsonMemberPath& path, const fs::path& file) {
  Found found;
  found.containers.push_back(&doc.root);
  for (const std::string_view key : path.container) {
    const Member* member = findMember(*found.containers.back(), key);
    if (member == nullptr) return found;
    if (member->value.kind != Value::Kind::object) {
      throw fileLeftUnchanged(file, "has a " + inQuotes(key) + " member that is not an object", "repair it");
    }
    found.containers.push_back(&member->value);
  }
  found.member = findMember(*found.containers.back(), path.name);
  if (found.member != nullptr && found.member->value.kind != Value::Kind::object) {
    throw fileLeftUnchanged(file, "has an entry " + inQuotes(path.name) + " that is not an object", "repair it");
  }
  return found;
}

// --- Layout ------------------------------------------------------------------------------------

std::size_t lineStart(std::string_view text, std::size_t pos) {
  const std::size_t newline = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  return pos == 0 || newline == std::string_view::npos ? 0 : newline + 1;
}

std::string indentationAt(std::string_view text, std::size_t pos) {
  std::size_t start = lineStart(text, pos);
  std::size_t end = start;
  while (end < text.size() && isSpaceOrTab(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

// Whether only blanks precede `pos` on its line.
bool startsLine(std::string_view text, std::size_t pos) {
  for (std::size_t i = lineStart(text, pos); i < pos; ++i) {
    if (!isSpaceOrTab(text[i])) return false;
  }
  return true;
}

// Whether only blanks follow `pos` on its line.
bool endsLine(std::string_view text, std::size_t pos) {
  for (; pos < text.size() && text[pos] != '\n'; ++pos) {
    if (!isSpaceOrTab(text[pos]) && text[pos] != '\r') return false;
  }
  return true;
}

std::size_t afterLine(std::string_view text, std::size_t pos) {
  const std::size_t newline = text.find('\n', pos);
  return newline == std::string_view::npos ? text.size() : newline + 1;
}

// The first line end in [from, to) that is not inside a comment (at its "\r" for "\r\n"), or npos.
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

// One level of indentation as the file writes it: what an object's members have beyond the
// object's own line, looked for in `object` and then in the top object; two blanks if neither shows.
std::string indentUnit(const Document& doc, const Value& object) {
  for (const Value* candidate : {&object, &doc.root}) {
    if (candidate->members.empty() || !startsLine(doc.text, candidate->members.back().keyStart)) continue;
    const std::string outer = indentationAt(doc.text, candidate->start);
    const std::string inner = indentationAt(doc.text, candidate->members.back().keyStart);
    if (inner.size() > outer.size() && inner.starts_with(outer)) return inner.substr(outer.size());
  }
  return "  ";
}

// Whether the file writes a blank after the colon of a member: as the last member of `object`
// does, or else the top object's first member.
bool spacedColons(const Document& doc, const Value& object) {
  for (const Value* candidate : {&object, &doc.root}) {
    if (candidate->members.empty()) continue;
    const Member& member = candidate == &object ? candidate->members.back() : candidate->members.front();
    return doc.text.substr(member.keyEnd, member.value.start - member.keyEnd).find_first_of(" \t") !=
           std::string_view::npos;
  }
  return doc.multiLine;
}

// `value` on one line: with a blank after each colon and comma when `spaced`, else without.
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

// `value` as text: on one line, or pretty-printed with `unit` per level and its later lines
// indented by `indent`.
std::string render(const nlohmann::json& value, std::optional<bool> oneLineSpaced, const std::string& unit,
                   const std::string& indent, const std::string& lineEnd) {
  if (oneLineSpaced) return oneLine(value, *oneLineSpaced);
  const bool tabs = unit.find_first_not_of('\t') == std::string::npos;
  const bool blanks = unit.find_first_not_of(' ') == std::string::npos;
  const std::string pretty =
      tabs || blanks ? value.dump(static_cast<int>(unit.size()), tabs ? '\t' : ' ') : value.dump(2);
  return withLineEnds(pretty, lineEnd + indent);
}

// The member as text; `oneLineSpaced` as for render, and the colon spaced like that too.
std::string memberText(std::string_view key, const nlohmann::json& value, std::optional<bool> oneLineSpaced,
                       const std::string& unit, const std::string& indent, const std::string& lineEnd) {
  return nlohmann::json(std::string(key)).dump() + (oneLineSpaced.value_or(true) ? ": " : ":") +
         render(value, oneLineSpaced, unit, indent, lineEnd);
}

// --- Splicing ----------------------------------------------------------------------------------

struct Splice {
  std::size_t start;
  std::size_t end;
  std::string text;
};

// `text` with the splices made; splices at the same place go in in the order given.
std::string spliced(std::string_view text, std::vector<Splice> splices) {
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.start < b.start; });
  std::string out;
  std::size_t copied = 0;
  for (const Splice& s : splices) {
    out.append(text.substr(copied, s.start - copied));
    out += s.text;
    copied = s.end;
  }
  out.append(text.substr(copied));
  return out;
}

// The splices that add the member `key` last in `object`.
std::vector<Splice> insertion(const Document& doc, const Value& object, std::string_view key,
                              const nlohmann::json& value) {
  const std::string_view text = doc.text;
  const std::string& le = doc.lineEnd;
  const std::string unit = indentUnit(doc, object);
  const std::size_t close = object.end - 1;
  const bool spaced = spacedColons(doc, object);
  if (object.members.empty()) {
    const bool blankInside = isBlank(text.substr(object.start + 1, close - object.start - 1));
    if (startsLine(text, close) && doc.multiLine) {
      // Its own line before the closing brace, below whatever comment the object holds.
      const std::string indent = indentationAt(text, close) + unit;
      const std::size_t at = lineStart(text, close);
      return {{at, at, indent + memberText(key, value, std::nullopt, unit, indent, le) + le}};
    }
    if (!doc.multiLine || !blankInside) return {{close, close, memberText(key, value, spaced, unit, "", le)}};
    const std::string outer = indentationAt(text, object.start);
    const std::string indent = outer + unit;
    return {
        {object.start + 1, close, le + indent + memberText(key, value, std::nullopt, unit, indent, le) + le + outer}};
  }

  const Member& last = object.members.back();
  const bool trailingComma = last.comma.has_value();
  const std::size_t lastEnd = trailingComma ? *last.comma + 1 : last.value.end;
  std::vector<Splice> splices;
  if (!trailingComma) splices.push_back({last.value.end, last.value.end, ","});
  if (doc.multiLine && startsLine(text, last.keyStart)) {
    // A line of its own after the last member's line, so that a comment ending that line stays
    // with that member.
    const std::string indent = indentationAt(text, last.keyStart);
    const std::size_t lineEnd = lineEndBetween(text, lastEnd, close);
    const std::size_t at = lineEnd == std::string_view::npos ? lastEnd : lineEnd;
    splices.push_back(
        {at, at, le + indent + memberText(key, value, std::nullopt, unit, indent, le) + (trailingComma ? "," : "")});
  } else {
    // The members share a line: ours joins them there.
    const std::string blank = spaced ? " " : "";
    splices.push_back(
        {lastEnd, lastEnd, blank + memberText(key, value, spaced, unit, "", le) + (trailingComma ? "," : "")});
  }
  return splices;
}

// The splices that take out the member at `index` of `object` with one separator, and its lines
// when it has lines of its own.
std::vector<Splice> removal(const Document& doc, const Value& object, std::size_t index) {
  const std::string_view text = doc.text;
  const Member& member = object.members[index];
  const std::size_t close = object.end - 1;
  const std::size_t end = member.comma ? *member.comma + 1 : member.value.end;
  const bool ownLines = startsLine(text, member.keyStart) && endsLine(text, end);
  if (object.members.size() == 1 && isBlank(text.substr(object.start + 1, member.keyStart - object.start - 1)) &&
      isBlank(text.substr(end, close - end))) {
    return {{object.start + 1, close, ""}};
  }
  const Splice own = ownLines ? Splice{lineStart(text, member.keyStart), afterLine(text, end), ""}
                              : Splice{member.keyStart, end, ""};
  if (member.comma || index == 0) {
    if (ownLines) return {own};
    if (index + 1 == object.members.size() && index > 0) {
      // Last with a trailing comma, on a shared line: the blanks before it go, those after stay.
      std::size_t before = member.keyStart;
      while (before > *object.members[index - 1].comma + 1 && isSpaceOrTab(text[before - 1])) --before;
      return {{before, end, ""}};
    }
    std::size_t after = end;
    while (after < close && isSpaceOrTab(text[after])) ++after;
    return {{member.keyStart, after, ""}};
  }
  // The last member without a trailing comma: the comma before it goes.
  const std::size_t comma = *object.members[index - 1].comma;
  if (!ownLines && isBlank(text.substr(comma + 1, member.keyStart - comma - 1))) return {{comma, end, ""}};
  return {{comma, comma + 1, ""}, own};
}

ordered_json asOrdered(const nlohmann::json& value) { return ordered_json::parse(value.dump()); }

// The document's data with `value` as the member (nullptr: without it), containers created as
// needed, in the order the text edits give.
ordered_json expectedData(ordered_json data, const JsonMemberPath& path, const nlohmann::json* value) {
  ordered_json* container = &data;
  for (const std::string_view key : path.container) {
    if (value == nullptr && !container->contains(key)) return data;
    container = &(*container)[std::string(key)];
  }
  if (value != nullptr) {
    (*container)[std::string(path.name)] = asOrdered(*value);
  } else {
    container->erase(std::string(path.name));
  }
  return data;
}

// `edited`, once it reads back as `expected`; otherwise the refusal.
std::string checked(std::string edited, const ordered_json& expected, const fs::path& file) {
  const AccessCommandError unsafe =
      fileLeftUnchanged(file, "could not be edited without changing other settings", "add the entry by hand");
  try {
    if (read(edited, file).data != expected) throw unsafe;
  } catch (const AccessCommandError&) {
    throw unsafe;
  }
  return edited;
}

}  // namespace

std::optional<nlohmann::json> jsonMember(std::string_view text, const JsonMemberPath& path, const fs::path& file) {
  if (isBlank(text)) return std::nullopt;
  const Document doc = read(text, file);
  const Found found = find(doc, path, file);
  if (found.member == nullptr) return std::nullopt;
  const ordered_json* value = &doc.data;
  for (const std::string_view key : path.container) value = &value->at(std::string(key));
  return nlohmann::json::parse(value->at(std::string(path.name)).dump());
}

std::string jsonWithMember(std::string_view text, const JsonMemberPath& path, const nlohmann::json& value,
                           const ordered_json& newFile, const fs::path& file) {
  if (isBlank(text)) return expectedData(newFile, path, &value).dump(2) + "\n";
  const Document doc = read(text, file);
  const Found found = find(doc, path, file);
  const ordered_json expected = expectedData(doc.data, path, &value);
  if (found.member != nullptr) {
    const Member& member = *found.member;
    const Value& container = *found.containers.back();
    const bool oneLine = !doc.multiLine || !startsLine(text, member.keyStart);
    const std::string rendered =
        render(value, oneLine ? std::optional<bool>(spacedColons(doc, container)) : std::nullopt,
               indentUnit(doc, container), indentationAt(text, member.keyStart), doc.lineEnd);
    return checked(spliced(text, {{member.value.start, member.value.end, rendered}}), expected, file);
  }
  // The rest of the path, nested inside out, goes into the deepest object that is there.
  const std::size_t present = found.containers.size() - 1;
  std::string_view key = path.name;
  nlohmann::json inner = value;
  for (std::size_t i = path.container.size(); i > present; --i) {
    inner = nlohmann::json{{std::string(key), inner}};
    key = path.container[i - 1];
  }
  return checked(spliced(text, insertion(doc, *found.containers.back(), key, inner)), expected, file);
}

std::string jsonWithoutMember(std::string_view text, const JsonMemberPath& path, const fs::path& file) {
  if (isBlank(text)) return std::string(text);
  const Document doc = read(text, file);
  const Found found = find(doc, path, file);
  if (found.member == nullptr) return std::string(text);
  const Value& container = *found.containers.back();
  const auto index = static_cast<std::size_t>(found.member - container.members.data());
  return checked(spliced(text, removal(doc, container, index)), expectedData(doc.data, path, nullptr), file);
}

}  // namespace vocora::access
