// The timestamp coding of access.json and audit lines.
#include "VocoraMCPKit/history/TimestampJson.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/history/Timestamp.h"

namespace vocora {
namespace {

using nlohmann::json;

TEST(TimestampJsonTest, WritesThreeDigitsCutTowardThePast) {
  const struct {
    double instant;
    const char* text;
  } cases[] = {
      {736245000, "2024-05-01T08:30:00.000Z"},
      {736245000.25, "2024-05-01T08:30:00.250Z"},
      {736245000.9999, "2024-05-01T08:30:00.999Z"},  // never rounded up into the next second
      {-1, "2000-12-31T23:59:59.000Z"},
      {-0.0001, "2000-12-31T23:59:59.999Z"},
      {-1.001, "2000-12-31T23:59:58.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(timestampToJson(c.instant), json(c.text));
  }
}

// Every millisecond text read and written again comes back unchanged, so rewriting access.json
// never moves an instant. (The double nearest to ".999" lies a hair below it.)
TEST(TimestampJsonTest, ReadThenWrittenIsTheSameText) {
  int changed = 0;
  std::string firstChanged;
  for (const char* second : {"2000-12-31T23:59:59", "2001-01-01T00:00:00", "2025-03-01T23:59:59",
                             "2099-06-30T12:34:56"}) {
    for (int millis = 0; millis < 1000; ++millis) {
      char text[40];
      std::snprintf(text, sizeof text, "%s.%03dZ", second, millis);
      if (timestampToJson(timestampFromJson(json(text))) != json(text)) {
        if (changed++ == 0) firstChanged = text;
      }
    }
  }
  EXPECT_EQ(changed, 0) << "first: " << firstChanged;
}

TEST(TimestampJsonTest, ReadsBothFormsAndRejectsTheRest) {
  EXPECT_EQ(timestampFromJson(json("2024-05-01T08:30:00Z")), 736245000);
  EXPECT_EQ(timestampFromJson(json("2024-05-01T16:30:00.000+08:00")), 736245000);
  for (const char* text : {"yesterday", "2024-05-01T08:30:00", "2024-05-01", ""}) {
    SCOPED_TRACE(text);
    try {
      timestampFromJson(json(text));
      ADD_FAILURE() << "accepted";
    } catch (const JsonDataCorruptedError& e) {
      EXPECT_STREQ(e.what(), "Expected an ISO-8601 date-time.");
    }
  }
  for (const json& value : {json(736245000), json(nullptr), json::array()}) {
    SCOPED_TRACE(value.dump());
    EXPECT_THROW(timestampFromJson(value), json::type_error);
  }
}

// A numeric offset can put a four-digit year outside 0001..9999 in UTC; such an instant could not
// be written back as a text that reads again, so it is refused like any other bad timestamp.
TEST(TimestampJsonTest, InstantsOutsideFourDigitUtcYearsAreRefused) {
  const struct {
    const char* text;
    const char* written;  // nullptr: refused
  } cases[] = {
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
      {"0001-01-01T01:00:00+01:00", "0001-01-01T00:00:00.000Z"},
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
      {"9999-12-31T22:59:59.999-01:00", "9999-12-31T23:59:59.999Z"},
      {"9999-12-31T23:30:00-01:00", nullptr},  // 10000-01-01T00:30:00Z
      {"9999-12-31T23:59:59.999-00:01", nullptr},
      {"0001-01-01T00:30:00+01:00", nullptr},  // 0000-12-31T23:30:00Z
      {"0000-06-01T00:00:00Z", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.written != nullptr) {
      EXPECT_EQ(timestampToJson(timestampFromJson(json(c.text))), json(c.written));
      continue;
    }
    try {
      timestampFromJson(json(c.text));
      ADD_FAILURE() << "accepted";
    } catch (const JsonDataCorruptedError& e) {
      EXPECT_STREQ(e.what(), "Expected an ISO-8601 date-time.");
    }
  }
}

}  // namespace
}  // namespace vocora
