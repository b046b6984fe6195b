// The JSON coding of instants in the kit's own files (access.json, audit lines), and the member
// lookup those files' readers share.
//
// An instant is written as a JSON string in the text form "yyyy-MM-ddTHH:mm:ss.SSSZ" and read back
// from a string through parseTimestamp, which also takes the form without a fraction and numeric
// offsets. Writing what was read gives back the same text: a file rewritten after an unrelated
// change keeps its instants. Pure functions, safe to call from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>

namespace vocora {

// A JSON value of the right type whose content is not what was expected ("corrupted data").
class JsonDataCorruptedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON string holding formatTimestamp(instant).
nlohmann::json timestampToJson(double instant);

// The instant of a JSON string value. Throws JsonDataCorruptedError with the message
// "Expected an ISO-8601 date-time." when parseTimestamp rejects the text or its instant's UTC year
// is not 0001 to 9999 (hasFourDigitYear), and the JSON library's nlohmann::json::type_error when
// the value is not a string.
double timestampFromJson(const nlohmann::json& value);

// The member `key` of a JSON object when it is present and not null, else nullptr: the kit's files
// leave optional members out, and a null counts as left out.
const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key);

}  // namespace vocora
