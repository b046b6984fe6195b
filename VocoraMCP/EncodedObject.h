// A JSON object whose member values are held as their compact JSON text, so that a large value (a
// page of transcripts) is encoded once, where it is made, and then copied once, into the response
// line.
//
// The text it writes is exactly what nlohmann::json writes for the same object: members sorted by
// name, compact, "/" unescaped. A plain value; used on the session's thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vocora::server {

class EncodedObject {
 public:
  EncodedObject() = default;
  // Every member of `object`, which must be a JSON object, encoded.
  static EncodedObject of(const nlohmann::json& object);

  // Sets member `name` to `value`, encoded now. Throws nlohmann::json::exception when `value`
  // cannot be encoded.
  void set(const std::string& name, const nlohmann::json& value);
  // Sets member `name` to the compact JSON value that `pieces`, joined, spell; the caller guarantees
  // that they do.
  void setEncoded(const std::string& name, std::vector<std::string> pieces);

  // The length of the object's text.
  std::size_t encodedSize() const;
  // Appends the object's text to `out`.
  void appendTo(std::string& out) const;
  // The object's text.
  std::string encode() const;
  // The object decoded again: for tests and for callers that need to look inside.
  nlohmann::json decode() const { return nlohmann::json::parse(encode()); }

 private:
  // Member names as JSON strings, in name order, with their values' pieces.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>, std::less<>> members_;
};

}  // namespace vocora::server
