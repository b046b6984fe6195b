#include "VocoraMCPAccess/clientconfig/JsonTokenizer.h"

#include <algorithm>
#include <set>
#include <utility>

#include "VocoraMCPAccess/AccessCommandError.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

constexpr int kMaxDepth = 256;

// Reads JSON with comments and trailing commas into spans. It judges structure only; what it
// accepts is then read by nlohmann::json, which judges every value.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const fs::path& file) : text_(text), file_(file) {}

  JsonValue document() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    skipTrivia();
    JsonValue root = value(0);
    skipTrivia();
    if (pos_ != text_.size()) fail(pos_);
    return root;
  }

  // Offsets of the commas that close an object or an array; JSON proper has none.
  const std::vector<std::size_t>& trailingCommas() const { return trailingCommas_; }

  [[noreturn]] void fail(std::size_t offset) const {
    throw fileLeftUnchanged(file_, "is not valid JSON (" + location(offset) + ")", "repair it, or add the entry by hand");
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
      array(depth);
    } else if (c == '"') {
      string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else if (c >= 'a' && c <= 'z') {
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
    while (pos_ < text_.size() && std::string_view("0123456789+-.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }

  void literal() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= 'a' && text_[pos_] <= 'z') ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    if (word != "true" && word != "false" && word != "null") fail(start);
  }

  // The key at pos_, decoded, and read past; refused when `object` has it already.
  std::string key(std::set<std::string>& keys) {
    if (!at('"')) fail(pos_);
    const std::size_t start = pos_;
    string();
    std::string key;
    try {
      key = nlohmann::json::parse(text_.substr(start, pos_ - start)).get<std::string>();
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

  void array(int depth) {
    ++pos_;
    skipTrivia();
    while (!at(']')) {
      (void)value(depth + 1);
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
};

}  // namespace

JsonRead readJson(std::string_view text, const fs::path& file) {
  Tokenizer tokenizer(text, file);
  JsonRead read{tokenizer.document(), {}};
  // nlohmann::json reads comments but not trailing commas: blanked, every offset stays where it was.
  std::string plain(text);
  for (const std::size_t comma : tokenizer.trailingCommas()) plain[comma] = ' ';
  try {
    read.data = ordered_json::parse(plain, nullptr, true, true);
  } catch (const ordered_json::parse_error& error) {
    tokenizer.fail(error.byte == 0 ? 0 : error.byte - 1);
  }
  return read;
}

}  // namespace vocora::access
