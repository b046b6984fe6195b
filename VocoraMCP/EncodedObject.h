// A JSON object whose member values are held as their compact JSON text, so that a large value (a
// page of transcripts) is encoded once, where it is made, and only copied into the response line.
//
// The message it writes is exactly what nlohmann::json writes for the same object: members sorted
// by name, compact, "/" unescaped. A plain value; used on the session's thread.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace vocora::server {

class EncodedObject {
 public:
  EncodedObject() = default;
  // Every member of `object`, which must be a JSON object, encoded.
  static EncodedObject of(const nlohmann::json& object);

  // Sets member `name` to `value`, encoded now. Throws nlohmann::json::exception when `value`
  // cannot be encoded.
  void set(const std::string& name, const nlohmann::json& value);
  // Sets member `name` to `encodedValue`, which the caller guarantees is one compact JSON value.
  void setEncoded(const std::string& name, std::string encodedValue);

  // The object as one compact JSON text, members sorted by name.
  std::string encode() const;
  // The object decoded again: for tests and for callers that need to look inside.
  nlohmann::json decode() const { return nlohmann::json::parse(encode()); }

 private:
  std::map<std::string, std::string, std::less<>> members_;
};

}  // namespace vocora::server
