#include "VocoraMCP/EncodedObject.h"

#include <utility>

namespace vocora::server {

EncodedObject EncodedObject::of(const nlohmann::json& object) {
  EncodedObject encoded;
  for (const auto& [name, value] : object.items()) encoded.set(name, value);
  return encoded;
}

void EncodedObject::set(const std::string& name, const nlohmann::json& value) { setEncoded(name, {value.dump()}); }

void EncodedObject::setEncoded(const std::string& name, std::vector<std::string> pieces) {
  members_[name] = {nlohmann::json(name).dump(), std::move(pieces)};
}

std::size_t EncodedObject::encodedSize() const {
  std::size_t size = 2 + (members_.empty() ? 0 : members_.size() - 1);  // braces and commas
  for (const auto& [name, member] : members_) {
    size += member.first.size() + 1;
    for (const std::string& piece : member.second) size += piece.size();
  }
  return size;
}

void EncodedObject::appendTo(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [name, member] : members_) {
    if (!first) out += ',';
    first = false;
    out += member.first;
    out += ':';
    for (const std::string& piece : member.second) out += piece;
  }
  out += '}';
}

std::string EncodedObject::encode() const {
  std::string out;
  out.reserve(encodedSize());
  appendTo(out);
  return out;
}

}  // namespace vocora::server
