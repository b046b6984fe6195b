// Instants and their text form.
//
// An instant is a double of seconds relative to 2001-01-01T00:00:00Z (negative before it). Clients
// see instants, and the kit's own JSON files store them, as RFC 3339 UTC text with exactly three
// fractional digits and "Z". Pure functions, safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocora {

// Seconds from the Unix epoch to the reference instant 2001-01-01T00:00:00Z.
inline constexpr double kReferenceInstantUnixSeconds = 978307200.0;

// "yyyy-MM-ddTHH:mm:ss.SSSZ" in UTC, the fraction cut (not rounded) to whole milliseconds toward
// the past, also for negative instants: the text is the latest millisecond whose own instant (as
// parseTimestamp reads it back) is not later than `instant`, so format(parse(format(x))) is
// format(x). Years beyond 0001..9999 are written with a sign or more
// digits; instants beyond about three million years are clamped. Always succeeds.
std::string formatTimestamp(double instant);

// The instants whose text has a year of four digits, 0001 to 9999 in UTC, the only ones the kit's
// files hold: from the first instant of 0001 up to, not including, the first of 10000. The last
// instant a text of them names is kLastFourDigitYearMillisecond.
inline constexpr double kFirstFourDigitYearInstant = -63113904000.0;  // 0001-01-01T00:00:00.000Z
inline constexpr double kEndOfFourDigitYears = 252423993600.0;        // 10000-01-01T00:00:00.000Z
inline constexpr double kLastFourDigitYearMillisecond = 252423993599.999;  // 9999-12-31T23:59:59.999Z

// True when formatTimestamp(instant) has a year of four digits, 0001 to 9999: when the instant lies
// from kFirstFourDigitYearInstant up to, not including, kEndOfFourDigitYears. False for NaN.
bool hasFourDigitYear(double instant);

// The instant of an RFC 3339 date-time: full-date "T" full-time with an optional fraction of one
// or more digits, followed by "Z" or a numeric offset "+hh:mm" / "-hh:mm". Anything else (no
// offset, a date or a time alone, impossible field values) answers nullopt.
std::optional<double> parseTimestamp(std::string_view text);

// "yyyy-MM-dd" of the instant's UTC date, as used for audit day files.
std::string utcDayKey(double instant);

}  // namespace vocora
