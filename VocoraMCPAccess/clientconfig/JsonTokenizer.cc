#include "VocoraMCPAccess/clientconfig/JsonTokenizer.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ConfigText.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 256;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is a number by JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// A string's text decoded; `quoted` is its span, quotes included, and must be valid JSON.
std::string decoded(std::string_view quoted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  // Most keys and values are plain ASCII with no escape, and those are their own text.
  if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; })) {
    return std::string(inner);
  }
  return nlohmann::json::parse(quoted).get<std::string>();
}

// Judges a text as nlohmann::json reads it, keeping nothing but where it failed.
class Judge final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::size_t> failedAt;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) override {
    failedAt = position;
    return false;
  }
};

// Reads JSON with comments and trailing commas into spans. It judges structure and numbers; the
// rest of what it accepts is then judged by nlohmann::json.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const fs::path& file) : text_(text), file_(file) {}

  JsonValue document() {
    pos_ = byteOrderMarkLength(text_);
    skipTrivia();
    JsonValue root = value(0);
    skipTrivia();
    if (pos_ != text_.size()) fail(pos_);
    return root;
  }

  // Offsets of the commas that close an object or an array; JSON proper has none.
  const std::vector<std::size_t>& trailingCommas() const { return trailingCommas_; }

  // Where the numbers are, [start, end): the longest runs of the characters numbers are made of,
  // which JSON's grammar may or may not allow.
  const std::vector<std::pair<std::size_t, std::size_t>>& numbers() const { return numbers_; }

  [[noreturn]] void fail(std::size_t offset) const {
    throw fileLeftUnchanged(file_, "is not valid JSON (" + location(offset) + ")",
                            "repair it, or add the entry by hand");
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  std::string location(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
  }

  void skipTrivia() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        lineComment();
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) fail(pos_);
        pos_ = close + 2;
      } else {
        return;
      }
    }
  }

  // Readers differ on a carriage return alone in a // comment: nlohmann::json and VS Code's
  // jsonc-parser end the comment there, others (strip-json-comments) read on to the line feed.
  // What follows it would be a member to some clients and a comment to others.
  void lineComment() {
    const std::size_t end = text_.find_first_of("\r\n", pos_);
    if (end != std::string_view::npos && text_.substr(end, 2) != "\r\n" && text_[end] == '\r') {
      throw fileLeftUnchanged(file_,
                              "has a // comment ended by a carriage return alone (" + location(end) +
                                  "), and clients differ in where such a comment ends",
                              "end that line with a line feed");
    }
    pos_ = end == std::string_view::npos ? text_.size() : end;
  }

  JsonValue value(int depth) {
    if (depth > kMaxDepth) {
      throw fileLeftUnchanged(file_, "nests its values more than " + std::to_string(kMaxDepth) + " levels deep",
                              "add the entry by hand");
    }
    if (pos_ >= text_.size()) fail(pos_);
    JsonValue v;
    v.start = pos_;
    const char c = text_[pos_];
    if (c == '{') {
      v.kind = JsonValue::Kind::object;
      object(v, depth);
    } else if (c == '[') {
      v.kind = JsonValue::Kind::array;
      array(v, depth);
    } else if (c == '"') {
      v.kind = JsonValue::Kind::string;
      string();
    } else if (c == '-' || isDigit(c)) {
      v.kind = JsonValue::Kind::number;
      number();
    } else if (c >= 'a' && c <= 'z') {
      v.kind = JsonValue::Kind::literal;
      literal();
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

  void number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::string_view("0123456789+-.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    numbers_.emplace_back(start, pos_);
  }

  void literal() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= 'a' && text_[pos_] <= 'z') ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    if (word != "true" && word != "false" && word != "null") fail(start);
  }

  // The key at pos_, decoded, and read past; refused when `keys` holds it already.
  std::string key(std::set<std::string>& keys) {
    if (!at('"')) fail(pos_);
    const std::size_t start = pos_;
    string();
    std::string key;
    try {
      key = decoded(text_.substr(start, pos_ - start));
    } catch (const nlohmann::json::exception&) {
      fail(start);
    }
    if (!keys.insert(key).second) {
      throw fileLeftUnchanged(file_,
                              "has the key " + inQuotes(key) +
                                  " twice in one object, and clients differ in which of the two they read",
                              "remove one of them");
    }
    return key;
  }

  void object(JsonValue& v, int depth) {
    ++pos_;
    skipTrivia();
    std::set<std::string> keys;
    while (!at('}')) {
      JsonMember member;
      member.keyStart = pos_;
      member.key = key(keys);
      member.keyEnd = pos_;
      skipTrivia();
      if (!at(':')) fail(pos_);
      ++pos_;
      skipTrivia();
      member.value = value(depth + 1);
      const bool more = separator('}', member.comma);
      v.members.push_back(std::move(member));
      if (!more) break;
    }
    ++pos_;
  }

  void array(JsonValue& v, int depth) {
    ++pos_;
    skipTrivia();
    while (!at(']')) {
      v.elements.push_back(value(depth + 1));
      std::optional<std::size_t> comma;
      if (!separator(']', comma)) break;
    }
    if (!at(']')) fail(pos_);
    ++pos_;
  }

  // After a value in an object or array that `close` ends: reads past a comma, noting it in
  // `comma` (and among the trailing ones when `close` follows), and answers whether one was there.
  bool separator(char close, std::optional<std::size_t>& comma) {
    skipTrivia();
    if (!at(',')) {
      if (!at(close)) fail(pos_);
      return false;
    }
    comma = pos_;
    ++pos_;
    skipTrivia();
    if (at(close)) trailingCommas_.push_back(*comma);
    return true;
  }

  std::string_view text_;
  const fs::path& file_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> trailingCommas_;
  std::vector<std::pair<std::size_t, std::size_t>> numbers_;
};

// Each string of `value` decoded, each number and literal as its text.
void fillText(JsonValue& value, std::string_view text) {
  const std::string_view span = text.substr(value.start, value.end - value.start);
  switch (value.kind) {
    case JsonValue::Kind::object:
      for (JsonMember& member : value.members) fillText(member.value, text);
      break;
    case JsonValue::Kind::array:
      for (JsonValue& element : value.elements) fillText(element, text);
      break;
    case JsonValue::Kind::string:
      value.text = decoded(span);
      break;
    case JsonValue::Kind::number:
    case JsonValue::Kind::literal:
      value.text = span;
      break;
  }
}

}  // namespace

JsonValue readJson(std::string_view text, const fs::path& file) {
  Tokenizer tokenizer(text, file);
  JsonValue root = tokenizer.document();
  // nlohmann::json reads comments, but neither trailing commas nor numbers beyond a double's range.
  // The text it judges has the commas blanked and every number JSON's grammar allows written as 0
  // and blanks, so that every offset stays where it was, for its error's line and column; a number
  // the grammar does not allow stays for it to refuse.
  std::string plain(text);
  for (const std::size_t comma : tokenizer.trailingCommas()) plain[comma] = ' ';
  for (const auto& [start, end] : tokenizer.numbers()) {
    if (isJsonNumber(text.substr(start, end - start))) {
      plain.replace(start, end - start, "0" + std::string(end - start - 1, ' '));
    }
  }
  Judge judge;
  if (!nlohmann::json::sax_parse(plain, &judge, nlohmann::json::input_format_t::json, true, true)) {
    tokenizer.fail(judge.failedAt.value_or(0) == 0 ? 0 : *judge.failedAt - 1);
  }
  fillText(root, text);
  return root;
}

bool sameJson(const JsonValue& a, const JsonValue& b) {
  if (a.kind != b.kind || a.text != b.text || a.members.size() != b.members.size() ||
      a.elements.size() != b.elements.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].key != b.members[i].key || !sameJson(a.members[i].value, b.members[i].value)) return false;
  }
  for (std::size_t i = 0; i < a.elements.size(); ++i) {
    if (!sameJson(a.elements[i], b.elements[i])) return false;
  }
  return true;
}

nlohmann::json asNlohmannJson(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::object: {
      nlohmann::json object = nlohmann::json::object();
      for (const JsonMember& member : value.members) object[member.key] = asNlohmannJson(member.value);
      return object;
    }
    case JsonValue::Kind::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const JsonValue& element : value.elements) array.push_back(asNlohmannJson(element));
      return array;
    }
    case JsonValue::Kind::string:
      return value.text;
    case JsonValue::Kind::number:
      try {
        return nlohmann::json::parse(value.text);
      } catch (const nlohmann::json::out_of_range&) {
        return std::strtod(value.text.c_str(), nullptr);  // HUGE_VAL with its sign: an infinity
      }
    case JsonValue::Kind::literal:
      break;
  }
  return nlohmann::json::parse(value.text);
}

}  // namespace vocora::access
