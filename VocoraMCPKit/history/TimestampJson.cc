#include "VocoraMCPKit/history/TimestampJson.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "VocoraMCPKit/history/Timestamp.h"

namespace vocora {
namespace {

// Beyond this the nudge below would no longer be many units in the last place.
constexpr double kExactRange = 1e11;

// The middle of the millisecond in which the instant's shortest decimal form lies, which
// formatTimestamp's cut of the binary value then shows as that millisecond.
double middleOfShortestDecimalMillisecond(double instant) {
  if (!std::isfinite(instant) || std::fabs(instant) >= kExactRange) return instant;
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, instant, std::chars_format::fixed);
  if (error != std::errc()) return instant;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view integerDigits = text.substr(0, point);
  const std::string_view fractionDigits = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  std::int64_t integer = 0;
  std::from_chars(integerDigits.data(), integerDigits.data() + integerDigits.size(), integer);
  int millis = 0;
  for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fractionDigits.size() ? fractionDigits[i] - '0' : 0);
  const bool belowMillis =
      fractionDigits.size() > 3 && fractionDigits.substr(3).find_first_not_of('0') != std::string_view::npos;

  std::int64_t whole = integer;
  if (negative) {
    // -(I + f) cut toward the past is -(I + 1) + (1 - f); 1000 - ceil(1000 f) whole milliseconds.
    if (millis == 0 && !belowMillis) {
      whole = -integer;
    } else {
      whole = -integer - 1;
      millis = 1000 - millis - (belowMillis ? 1 : 0);
    }
  }
  return static_cast<double>(whole) + (millis + 0.5) / 1000.0;
}

}  // namespace

std::string formatStoredTimestamp(double instant) {
  return formatTimestamp(middleOfShortestDecimalMillisecond(instant));
}

nlohmann::json timestampToJson(double instant) { return formatStoredTimestamp(instant); }

double timestampFromJson(const nlohmann::json& value) {
  const std::optional<double> instant = parseTimestamp(value.get_ref<const std::string&>());
  if (!instant) throw JsonDataCorruptedError("Expected an ISO-8601 date-time.");
  return *instant;
}

}  // namespace vocora
