#include "VocoraMCPKit/history/TimestampJson.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "VocoraMCPKit/history/Timestamp.h"

namespace vocora {

nlohmann::json timestampToJson(double instant) { return formatTimestamp(instant); }

double timestampFromJson(const nlohmann::json& value) {
  const std::optional<double> instant = parseTimestamp(value.get_ref<const std::string&>());
  // A numeric offset can carry a four-digit year out of 0001..9999 in UTC ("9999-12-31T23:30:00-01:00"
  // is in the year 10000). Such an instant could be read but never written back as a text that
  // reads again, so it is as damaged as any other bad timestamp.
  if (!instant || !hasFourDigitYear(*instant)) throw JsonDataCorruptedError("Expected an ISO-8601 date-time.");
  return *instant;
}

const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace vocora
