#include "VocoraMCPKit/common/Uuid.h"

#include <gtest/gtest.h>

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
