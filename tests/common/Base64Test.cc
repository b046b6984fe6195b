#include "VocoraMCPKit/common/Base64.h"

#include <gtest/gtest.h>

namespace vocora::base64 {
namespace {

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decodeStrict(text), bytes);
  }
  EXPECT_EQ(encodeUrlUnpadded("\xFB\xFF\xBF"), "-_-_");
  EXPECT_EQ(encodeUrlUnpadded("f"), "Zg");
}

TEST(Base64, StrictDecodingRejectsMalformedText) {
  const char* rejected[] = {"Zg", "Zg=", "Z===", "Zm9v Yg==", "Zm9v\nYmFy", "Zg==Zg==", "Zm9-", "=Zm9", "Zm=v"};
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeStrict(text).has_value());
  }
}

}  // namespace
}  // namespace vocora::base64
