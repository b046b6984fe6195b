/*
 * Checks the paging cursor in both directions: a payload goes through encodeCursor to text and
 * through decodeCursor back to a payload. The caller passes decodeCursor the order it expects, and
 * a well-formed cursor made for the other order fails with an error of its own. The round trip
 * must keep endedAt exact, while damaged text or unsuitable JSON must end in an exception and not
 * in a payload.
 */
#include "VocoraMCPKit/history/Cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "VocoraMCPKit/common/Base64.h"
#include "VocoraMCPKit/common/Errors.h"

namespace vocora {
namespace {

using Order = VocoraMCPTranscriptOrder;
const Uuid kId = *Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");

// Compares doubles by their bytes, because == treats 0.0 and -0.0 as equal and would hide a lost
// sign. The memcpy is the well-defined way to read those bytes.
std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Cursor, EndedAtSurvivesTheRoundTripBitForBit) {
  // The list mixes both zeros, the smallest and largest positive magnitudes, a fraction with no
  // exact binary form and an integer too large for a double to hold exactly.
  const double values[] = {736245000.25,
                           0.1,
                           -0.0,
                           0.0,
                           -1.5,
                           1e300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           123456789012345678.0,
                           736245000.123456789,
                           -2.2250738585072014e-308};  // one of the longest number texts
  for (double value : values) {
    SCOPED_TRACE(value);
    const std::string text = encodeCursor({1, value, kId, Order::ascending});
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    // The length is checked with "descending" because that word is one character longer than
    // "ascending", which makes it the worse case.
    EXPECT_LE(encodeCursor({1, value, kId, Order::descending}).size(), kMaxEncodedCursorLength);
    const CursorPayload payload = decodeCursor(text, Order::ascending);
    EXPECT_EQ(bits(payload.endedAt), bits(value));
    EXPECT_EQ(payload.id, kId);
    EXPECT_EQ(payload.order, Order::ascending);
  }
}

TEST(Cursor, AcceptsPaddedStandardBase64) {
  // Chosen so that the encoding holds "+", "/" and padding.
  const std::string json = R"({"v":1,"endedAt":736245000.25,"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","order":"descending","x":"~~?>"})";
  const std::string standard = base64::encode(json);
  // These two assertions guard the input itself: if the JSON above is edited so that its encoding
  // loses these characters, the test stops here and does not pass without testing them.
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
  ASSERT_EQ(standard.back(), '=');
  const CursorPayload payload = decodeCursor(standard, Order::descending);
  EXPECT_EQ(payload.endedAt, 736245000.25);
  EXPECT_EQ(payload.id, kId);
}

TEST(Cursor, RejectsMalformedCursors) {
  // Encodes the JSON correctly, so that a rejection comes from the content and not from the
  // encoding.
  auto wrap = [](std::string_view json) { return base64::encodeUrlUnpadded(json); };
  // Has the order the loop asks for, so the cases built from it can fail only through the damage
  // done to their text.
  const std::string valid = encodeCursor({1, 5, kId, Order::descending});
  struct Case {
    const char* name;
    std::string text;
    VocoraMCPHistoryError::Case expected;
  } cases[] = {
      {"empty", "", VocoraMCPHistoryError::invalidCursor},
      {"2049 characters", std::string(2049, 'A'), VocoraMCPHistoryError::invalidCursor},
      {"a space inside", valid.substr(0, 8) + " " + valid.substr(8), VocoraMCPHistoryError::invalidCursor},
      {"one character too many", valid + "A", VocoraMCPHistoryError::invalidCursor},
      {"not JSON", wrap("hello"), VocoraMCPHistoryError::invalidCursor},
      {"JSON array", wrap("[1]"), VocoraMCPHistoryError::invalidCursor},
      {"version 2", wrap(R"({"v":2,"endedAt":5,"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","order":"descending"})"),
       VocoraMCPHistoryError::invalidCursor},
      {"version as text", wrap(R"({"v":"1","endedAt":5,"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","order":"descending"})"),
       VocoraMCPHistoryError::invalidCursor},
      {"endedAt as text", wrap(R"({"v":1,"endedAt":"5","id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","order":"descending"})"),
       VocoraMCPHistoryError::invalidCursor},
      {"id not a UUID", wrap(R"({"v":1,"endedAt":5,"id":"x","order":"descending"})"),
       VocoraMCPHistoryError::invalidCursor},
      {"unknown order", wrap(R"({"v":1,"endedAt":5,"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","order":"Descending"})"),
       VocoraMCPHistoryError::invalidCursor},
      {"missing id", wrap(R"({"v":1,"endedAt":5,"order":"descending"})"), VocoraMCPHistoryError::invalidCursor},
      {"other order", encodeCursor({1, 5, kId, Order::ascending}), VocoraMCPHistoryError::cursorOrderMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decodeCursor(c.text, Order::descending);
      // Reached only if decodeCursor returned. An exception of another type is not caught below
      // and fails the test as well.
      ADD_FAILURE() << "expected a failure";
    } catch (const VocoraMCPHistoryError& e) {
      EXPECT_EQ(e.value(), c.expected);
    }
  }
  // Version 2 is refused even when its order does not match either.
  EXPECT_THROW(decodeCursor(wrap(R"({"v":2,"endedAt":5,"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","order":"ascending"})"),
                            Order::descending),
               VocoraMCPHistoryError);
}

}  // namespace
}  // namespace vocora
