#include "VocoraMCPKit/common/Uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace vocora {
namespace {

TEST(Uuid, ParsesCanonicalTextOfEitherCase) {
  const auto upper = Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
  const auto lower = Uuid::parse("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(upper->upperText(), "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(upper->lowerText(), "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9");
}

// Every byte value at every place of a valid text: accepted exactly where a hyphen stands at a
// hyphen's place or a digit of either case at a digit's place, and then read as that digit.
TEST(Uuid, JudgesEveryByteAtEveryPlace) {
  const std::string valid = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
  const Uuid original = *Uuid::parse(valid);
  auto digitValue = [](int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t place = 0; place < valid.size(); ++place) {
    const bool hyphenPlace = place == 8 || place == 13 || place == 18 || place == 23;
    // The place's byte and nibble: digits are numbered left to right over the hyphens.
    const std::size_t digitIndex = place - (place > 8) - (place > 13) - (place > 18) - (place > 23);
    for (int c = 0; c < 256; ++c) {
      std::string text = valid;
      text[place] = static_cast<char>(c);
      const auto parsed = Uuid::parse(text);
      const int value = digitValue(c);
      const bool expected = hyphenPlace ? c == '-' : value >= 0;
      ASSERT_EQ(parsed.has_value(), expected) << "byte " << c << " at " << place;
      if (!parsed || hyphenPlace) continue;
      Uuid want = original;
      std::uint8_t& byte = want.bytes[digitIndex / 2];
      byte = static_cast<std::uint8_t>(digitIndex % 2 ? (byte & 0xF0) | value : (byte & 0x0F) | value << 4);
      ASSERT_EQ(*parsed, want) << "byte " << c << " at " << place;
    }
  }
}

TEST(Uuid, RejectsEverythingElse) {
  const char* rejected[] = {"",
                            "{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}",
                            " 0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9",
                            "0A1B2C3D4E5F40718293A4B5C6D7E8F9",
                            "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8FG",
                            "0A1B2C3D-4E5F-4071-8293_A4B5C6D7E8F9",
                            "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F90"};
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Uuid::parse(text).has_value());
  }
}

TEST(Uuid, OrderIsTheOrderOfUpperCaseText) {
  const auto a = *Uuid::parse("0000000A-0000-4000-8000-000000000000");
  const auto b = *Uuid::parse("00000009-FFFF-4000-8000-000000000000");
  EXPECT_GT(a, b);
  EXPECT_GT(a.upperText(), b.upperText());
}

TEST(Uuid, RandomIsVersionFour) {
  const Uuid u = Uuid::random();
  EXPECT_EQ(u.bytes[6] >> 4, 4);
  EXPECT_EQ(u.bytes[8] >> 6, 2);
  EXPECT_NE(Uuid::random(), u);
}

}  // namespace
}  // namespace vocora
