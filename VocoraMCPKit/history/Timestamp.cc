#include "VocoraMCPKit/history/Timestamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "port/DecimalText.h"

namespace vocora {
namespace {

constexpr std::int64_t kReferenceUnix = 978307200;
// About three million years either side: keeps every intermediate value inside 64 bits.
constexpr double kClampSeconds = 1e14;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate civilFromDays(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isLeap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// The double that the text "<seconds>.<millis>" reads back to, relative to the reference instant:
// the same single decimal conversion that parseTimestamp makes.
double instantOfText(std::int64_t seconds, int millis) {
  if (millis == 0) return static_cast<double>(seconds);
  char buffer[48];
  int n = seconds >= 0 ? std::snprintf(buffer, sizeof buffer, "%lld.%03d", static_cast<long long>(seconds), millis)
                       : std::snprintf(buffer, sizeof buffer, "-%lld.%03d", static_cast<long long>(-seconds - 1),
                                       1000 - millis);
  return port::nearestDouble(std::string(buffer, static_cast<std::size_t>(n)));
}

// Splits an instant into whole seconds since the Unix epoch and milliseconds, cut toward the past:
// the largest millisecond whose text reads back to an instant no later than this one. Cutting the
// binary value alone would turn a parsed "…00.677Z" (a double just below .677) into "…00.676Z"
// and make every rewrite of a stored timestamp lose a millisecond.
void splitInstant(double instant, std::int64_t& unixSeconds, int& millis) {
  if (std::isnan(instant)) instant = 0;
  if (instant > kClampSeconds) instant = kClampSeconds;
  if (instant < -kClampSeconds) instant = -kClampSeconds;
  const double whole = std::floor(instant);
  const double fraction = instant - whole;  // exact for doubles of this range
  const auto seconds = static_cast<std::int64_t>(whole);
  const double scaled = fraction * 1000.0;
  int ms = std::min(static_cast<int>(std::floor(scaled)), 999);
  const double offGrid = scaled - ms;
  // How far, in milliseconds, a decimal text's double can lie from the text's value.
  const double slack = std::max(1e-3, 2000.0 * (std::nextafter(std::fabs(instant), INFINITY) - std::fabs(instant)));
  if (offGrid < slack || offGrid > 1 - slack) {
    // Near a millisecond boundary: settle it against the text's own instant.
    for (int candidate = std::min(ms + 1, 999); candidate >= 0; --candidate) {
      if (instantOfText(seconds, candidate) <= instant) {
        ms = candidate;
        break;
      }
    }
  }
  unixSeconds = seconds + kReferenceUnix;
  millis = ms;
}

void appendYear(std::string& out, std::int64_t year) {
  char buffer[32];
  int n = year < 0 ? std::snprintf(buffer, sizeof buffer, "-%04lld", static_cast<long long>(-year))
                   : std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  out.append(buffer, static_cast<std::size_t>(n));
}

// A cursor over the text being parsed.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  bool literal(char c) noexcept {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool digits(int count, int& value) noexcept {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
      value = value * 10 + (text[pos++] - '0');
    }
    return true;
  }
};

}  // namespace

std::string formatTimestamp(double instant) {
  std::int64_t unixSeconds;
  int millis;
  splitInstant(instant, unixSeconds, millis);
  const std::int64_t days = floorDiv(unixSeconds, 86400);
  const auto secondOfDay = static_cast<int>(unixSeconds - days * 86400);
  const CivilDate date = civilFromDays(days);
  std::string out;
  out.reserve(24);
  appendYear(out, date.year);
  char rest[32];
  int n = std::snprintf(rest, sizeof rest, "-%02u-%02uT%02d:%02d:%02d.%03dZ", date.month, date.day,
                        secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, millis);
  out.append(rest, static_cast<std::size_t>(n));
  return out;
}

bool hasFourDigitYear(double instant) {
  // Formatting cuts toward the past to whole milliseconds, never across a whole second, so the
  // year of the text is the year of the instant's whole second.
  return instant >= kFirstFourDigitYearInstant && instant < kEndOfFourDigitYears;
}

std::optional<double> parseTimestamp(std::string_view text) {
  Reader r{text};
  int year, month, day, hour, minute, second;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
      !r.digits(2, day) || !r.literal('T') || !r.digits(2, hour) || !r.literal(':') ||
      !r.digits(2, minute) || !r.literal(':') || !r.digits(2, second)) {
    return std::nullopt;
  }
  std::string_view fractionDigits;
  if (r.literal('.')) {
    const std::size_t start = r.pos;
    while (r.pos < text.size() && text[r.pos] >= '0' && text[r.pos] <= '9') ++r.pos;
    if (r.pos == start) return std::nullopt;
    fractionDigits = text.substr(start, r.pos - start);
  }
  int offsetSeconds = 0;
  if (!r.literal('Z')) {
    int sign = r.literal('+') ? 1 : (r.literal('-') ? -1 : 0);
    int offsetHours, offsetMinutes;
    if (sign == 0 || !r.digits(2, offsetHours) || !r.literal(':') || !r.digits(2, offsetMinutes) ||
        offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
  }
  if (r.pos != text.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offsetSeconds - kReferenceUnix;
  // The result is the double nearest to the exact value, rounded once; whole seconds are exact.
  if (fractionDigits.find_first_not_of('0') == std::string_view::npos) return static_cast<double>(seconds);
  if (fractionDigits.size() <= 6) {
    // The value is the integer seconds * 10^k + F over 10^k. Both are exact doubles while the
    // integer stays below 2^53, and a division of exact doubles is rounded once, to the double
    // nearest the exact value: the same double the decimal conversion below gives, without text.
    std::int64_t scale = 1;
    std::int64_t fraction = 0;
    for (const char digit : fractionDigits) {
      scale *= 10;
      fraction = fraction * 10 + (digit - '0');
    }
    constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
    if (seconds > -kExactLimit / scale + 1 && seconds < kExactLimit / scale - 1) {
      return static_cast<double>(seconds * scale + fraction) / static_cast<double>(scale);
    }
  }
  // Otherwise one decimal text, converted once.
  std::string decimal;
  if (seconds >= 0) {
    decimal = std::to_string(seconds) + "." + std::string(fractionDigits);
  } else {
    // seconds + 0.F == -((|seconds| - 1) + 0.C) with C = 10^k - F, the fraction's ten's complement.
    std::string complement(fractionDigits);
    for (char& c : complement) c = static_cast<char>('9' - (c - '0'));
    for (std::size_t i = complement.size(); i-- > 0;) {
      if (complement[i] != '9') {
        ++complement[i];
        break;
      }
      complement[i] = '0';
    }
    decimal = "-" + std::to_string(-seconds - 1) + "." + complement;
  }
  return port::nearestDouble(decimal);
}

std::string utcDayKey(double instant) {
  std::string text = formatTimestamp(instant);
  return text.substr(0, text.find('T'));
}

}  // namespace vocora
