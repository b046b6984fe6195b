#include "VocoraMCPKit/history/TimestampJson.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "VocoraMCPKit/history/Timestamp.h"

namespace vocora {

nlohmann::json timestampToJson(double instant) { return formatTimestamp(instant); }

double timestampFromJson(const nlohmann::json& value) {
  const std::optional<double> instant = parseTimestamp(value.get_ref<const std::string&>());
  if (!instant) throw JsonDataCorruptedError("Expected an ISO-8601 date-time.");
  return *instant;
}

const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace vocora
