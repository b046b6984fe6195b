#include "VocoraMCPKit/history/Timestamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace vocora {
namespace {

TEST(FormatTimestamp, CutsToMillisecondsTowardThePast) {
  struct Case {
    double instant;
    const char* text;
  } cases[] = {
      {736245000, "2024-05-01T08:30:00.000Z"},
      {736245000.25, "2024-05-01T08:30:00.250Z"},
      {736245000.9999, "2024-05-01T08:30:00.999Z"},
      {0, "2001-01-01T00:00:00.000Z"},
      {-1, "2000-12-31T23:59:59.000Z"},
      {-0.0005, "2000-12-31T23:59:59.999Z"},
      {-978307200, "1970-01-01T00:00:00.000Z"},
      {-0.0, "2001-01-01T00:00:00.000Z"},
      {0.3, "2001-01-01T00:00:00.300Z"},   // the double 0.3 lies just below 0.3, and so does ".300"
      {4107542399.999, "2131-03-01T23:59:59.999Z"},
      {-63113904000, "0001-01-01T00:00:00.000Z"},
      {252423993599.999, "9999-12-31T23:59:59.999Z"},
      {12345.6779, "2001-01-01T03:25:45.677Z"},
      {-0.0001, "2000-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatTimestamp(c.instant), c.text);
  }
}

TEST(FormatTimestamp, StaysDefinedForExtremeInstants) {
  EXPECT_EQ(formatTimestamp(-63113904001), "0000-12-31T23:59:59.000Z");
  EXPECT_EQ(formatTimestamp(-1e11).substr(0, 6), "-1168-");
  EXPECT_EQ(formatTimestamp(1e300), formatTimestamp(1e14));
  EXPECT_EQ(formatTimestamp(-1e300), formatTimestamp(-1e14));
  EXPECT_EQ(formatTimestamp(std::numeric_limits<double>::max()), formatTimestamp(1e14));
}

// The bounds of the four-digit years are the instants their texts name, and hasFourDigitYear
// agrees with the formatted text on either side of each bound.
TEST(FourDigitYears, BoundsAgreeWithTheFormattedText) {
  EXPECT_EQ(kFirstFourDigitYearInstant, *parseTimestamp("0001-01-01T00:00:00Z"));
  EXPECT_EQ(kLastFourDigitYearMillisecond, *parseTimestamp("9999-12-31T23:59:59.999Z"));
  EXPECT_EQ(kEndOfFourDigitYears, *parseTimestamp("9999-12-31T23:59:59Z") + 1);
  const double down = -std::numeric_limits<double>::infinity();
  const double up = std::numeric_limits<double>::infinity();
  for (const double instant : {kFirstFourDigitYearInstant, std::nextafter(kFirstFourDigitYearInstant, down),
                               std::nextafter(kFirstFourDigitYearInstant, up), kLastFourDigitYearMillisecond,
                               std::nextafter(kEndOfFourDigitYears, down), kEndOfFourDigitYears,
                               std::nextafter(kEndOfFourDigitYears, up), 0.0, down, up}) {
    const std::string text = formatTimestamp(instant);
    SCOPED_TRACE(text);
    const std::string year = text.substr(0, text.find('-', 1));
    EXPECT_EQ(hasFourDigitYear(instant), year.size() == 4 && year != "0000");
  }
  EXPECT_EQ(formatTimestamp(std::nextafter(kEndOfFourDigitYears, down)), "9999-12-31T23:59:59.999Z");
  EXPECT_FALSE(hasFourDigitYear(std::numeric_limits<double>::quiet_NaN()));
}

TEST(ParseTimestamp, AcceptsBothRfc3339Forms) {
  struct Case {
    const char* text;
    double instant;
  } cases[] = {
      {"2024-05-01T08:30:00Z", 736245000},
      {"2024-05-01T08:30:00.000Z", 736245000},
      {"2024-05-01T16:30:00+08:00", 736245000},
      {"2024-05-01T03:00:00-05:30", 736245000},
      {"2024-05-01T08:30:00.250Z", 736245000.25},
      {"2024-05-01T08:30:00.123456789Z", 736245000.123456789},
      {"2000-12-31T23:59:59.5Z", -0.5},
      {"2000-12-31T23:59:59.000001Z", -0.999999},
      {"2024-02-29T00:00:00Z", 730857600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseTimestamp(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.instant);
  }
}

// Every fraction reads back as the double nearest its exact decimal value, on either side of the
// reference instant and with any number of digits: audit lines are matched against window edges
// by equality.
TEST(ParseTimestamp, FractionsAreTheNearestDouble) {
  std::mt19937_64 random(22);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 9);
    std::int64_t scale = 1;
    for (int d = 0; d < digits; ++d) scale *= 10;
    const auto fraction = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(scale));
    // Seconds from 1901 to 2100, relative to 2001-01-01T00:00:00Z, half of them within a few
    // seconds of it, where a fraction's rounding shows most.
    const auto seconds = i % 2 == 0 ? static_cast<std::int64_t>(random() % 6'311'520'000) - 3'155'760'000
                                    : static_cast<std::int64_t>(random() % 7) - 3;
    char fractionText[24];
    std::snprintf(fractionText, sizeof fractionText, "%0*lld", digits, static_cast<long long>(fraction));
    const std::string text = formatTimestamp(static_cast<double>(seconds)).substr(0, 19) + "." + fractionText + "Z";
    // The exact value as one decimal text: s + 0.F, or -((|s| - 1) + 0.C) with C = 10^k - F below zero.
    char decimal[64];
    if (seconds >= 0 || fraction == 0) {
      std::snprintf(decimal, sizeof decimal, "%lld.%s", static_cast<long long>(seconds), fractionText);
    } else {
      std::snprintf(decimal, sizeof decimal, "-%lld.%0*lld", static_cast<long long>(-seconds - 1), digits,
                    static_cast<long long>(scale - fraction));
    }
    SCOPED_TRACE(text + " " + decimal);
    const auto parsed = parseTimestamp(text);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(*parsed, std::strtod(decimal, nullptr));
  }
}

TEST(ParseTimestamp, RejectsEverythingElse) {
  const char* rejected[] = {
      "",
      "2024-05-01T08:30:00",
      "2024-05-01",
      "08:30:00Z",
      "2024-05-01 08:30:00Z",
      "2024-05-01T08:30Z",
      "2024-05-01T08:30:00.Z",
      "2024-05-01T08:30:00+0800",
      "2024-05-01T08:30:00+08",
      "2024-13-01T08:30:00Z",
      "2023-02-29T08:30:00Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T08:30:00Z ",
      "yesterday",
      "\uFF12024-05-01T08:30:00Z",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseTimestamp(text).has_value());
  }
}

TEST(Timestamp, FormattedTextReadsBackToAnInstantNoLaterThanTheOriginal) {
  for (double instant : {736245000.25, -1.0, 12345.678, -98765.4321, 0.3, 736245000.677, 1e9 + 0.001}) {
    SCOPED_TRACE(instant);
    const std::string text = formatTimestamp(instant);
    const auto parsed = parseTimestamp(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_LE(*parsed, instant);
    EXPECT_GT(*parsed, instant - 0.001);
    EXPECT_EQ(formatTimestamp(*parsed), text);
  }
}

TEST(UtcDayKey, UsesTheUtcDate) {
  EXPECT_EQ(utcDayKey(*parseTimestamp("2025-03-01T23:59:59.999Z")), "2025-03-01");
  EXPECT_EQ(utcDayKey(*parseTimestamp("2025-03-02T00:00:00.000Z")), "2025-03-02");
  EXPECT_EQ(utcDayKey(*parseTimestamp("2025-03-02T00:30:00+01:00")), "2025-03-01");
}

}  // namespace
}  // namespace vocora
