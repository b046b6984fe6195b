// JSON as people write it, read into the spans of its values and what they hold, so that
// JsonEdit.h can change one member as text, leave every other byte where it was, and check what it
// made against what it meant to make.
//
// The text may hold // and /* */ comments, trailing commas and a byte-order mark. The tokenizer
// finds each value's extent, each member's key and the comma after it; nlohmann::json then judges
// the strings (escapes, UTF-8) and literals of what it accepted, and numbers are judged by JSON's
// grammar alone and kept as their text, so that one of any size or spelling (1e400, -0.0, 1E+2)
// is read and compared as written, never rounded into a double or refused for its range.
//
// Refused, with one sentence naming the file (AccessCommandError, from fileLeftUnchanged): text
// that is not JSON with comments and trailing commas (with the line and column), a key that appears
// twice in one object, a // comment ended by a carriage return alone (clients differ in where it
// ends), and nesting deeper than 256 levels.
//
// Pure functions of their arguments; nothing here touches the disk. Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocora::access {

struct JsonMember;

// A value's span in the text, [start, end), and what it holds: an object its members, an array its
// elements, a string its decoded text, a number or a literal (true, false, null) its text as
// written.
struct JsonValue {
  enum class Kind { object, array, string, number, literal } kind = Kind::literal;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  std::vector<JsonMember> members;
  std::vector<JsonValue> elements;
};

struct JsonMember {
  std::string key;                   // decoded
  std::size_t keyStart = 0;          // the key's opening quote
  std::size_t keyEnd = 0;            // after its closing quote
  JsonValue value;
  std::optional<std::size_t> comma;  // the comma after the value: before the next member, or trailing
};

// `text` read (its top value may be of any kind). Throws the refusals above.
JsonValue readJson(std::string_view text, const std::filesystem::path& file);

// Whether `a` and `b` hold the same, wherever and however they are laid out: the same kinds, keys
// in the same order, strings the same once decoded, numbers spelt the same.
bool sameJson(const JsonValue& a, const JsonValue& b);

// `value` as nlohmann::json: numbers as nlohmann::json reads them, one beyond a double's range as
// an infinity of its sign.
nlohmann::json asNlohmannJson(const JsonValue& value);

}  // namespace vocora::access
