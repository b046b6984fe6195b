#include "VocoraMCP/EncodedObject.h"

namespace vocora::server {

EncodedObject EncodedObject::of(const nlohmann::json& object) {
  EncodedObject encoded;
  for (const auto& [name, value] : object.items()) encoded.set(name, value);
  return encoded;
}

void EncodedObject::set(const std::string& name, const nlohmann::json& value) { members_[name] = value.dump(); }

void EncodedObject::setEncoded(const std::string& name, std::string encodedValue) {
  members_[name] = std::move(encodedValue);
}

std::string EncodedObject::encode() const {
  std::size_t size = 2;
  for (const auto& [name, value] : members_) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out += '{';
  for (const auto& [name, value] : members_) {
    if (out.size() > 1) out += ',';
    out += nlohmann::json(name).dump();
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace vocora::server
