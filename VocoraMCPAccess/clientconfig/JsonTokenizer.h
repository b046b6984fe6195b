// JSON as people write it, read into the spans of its values, so that JsonEdit.h can change one
// member as text and leave every other byte where it was.
//
// The text may hold // and /* */ comments, trailing commas and a byte-order mark. The tokenizer
// finds each value's extent, each member's key and the comma after it; nlohmann::json then judges
// every value of what the tokenizer accepted.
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

// A value's span in the text, [start, end). Objects keep their members; arrays and scalars only
// their extent.
struct JsonValue {
  enum class Kind { object, array, scalar } kind = Kind::scalar;
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string key;                   // decoded
  std::size_t keyStart = 0;          // the key's opening quote
  std::size_t keyEnd = 0;            // after its closing quote
  JsonValue value;
  std::optional<std::size_t> comma;  // the comma after the value: before the next member, or trailing
};

// A text read: the spans of its top value, and what it holds.
struct JsonRead {
  JsonValue root;
  nlohmann::ordered_json data;
};

// `text` read (it may be any JSON value). Throws the refusals above.
JsonRead readJson(std::string_view text, const std::filesystem::path& file);

}  // namespace vocora::access
