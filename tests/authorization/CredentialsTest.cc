#include "VocoraMCPKit/authorization/Credentials.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

using namespace std::string_literals;

TEST(Sha256HexTest, KnownDigests) {
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"Grüße", "f83e039796c6453a10f5519e39fd113901572316a1a8ea07cb525d2801dfd074"},  // UTF-8 bytes
      // FIPS 180-2's two-block message and its million "a".
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 16));
    EXPECT_EQ(sha256Hex(c.text), c.hex);
  }
}

TEST(ConstantTimeEqualsTest, ComparesLengthThenEveryByte) {
  const std::string hash(64, 'a');
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {hash, hash, true},
      {hash, "b" + hash.substr(1), false},  // first byte differs
      {hash, hash.substr(1) + "b", false},  // last byte differs
      {hash, hash.substr(1), false},        // shorter
      {"a", "a\0"s, false},
      {"\xFF", "\x7F", false},  // only the high bit differs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal);
    EXPECT_EQ(constantTimeEquals(c.b, c.a), c.equal);
  }
}

RandomBytesSource fixedBytes(std::array<std::uint8_t, 32> bytes) {
  return [bytes](std::span<std::uint8_t> out) {
    std::copy_n(bytes.begin(), std::min(out.size(), bytes.size()), out.begin());
    return true;
  };
}

TEST(MakeTokenTest, Base64UrlWithoutPaddingOfThirtyTwoBytes) {
  std::array<std::uint8_t, 32> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 32> signs{};  // every 6-bit group 62 or 63: "+" and "/" in standard base64
  for (std::size_t i = 0; i < signs.size(); ++i) signs[i] = std::array<std::uint8_t, 3>{0xFB, 0xFF, 0xBF}[i % 3];
  std::array<std::uint8_t, 32> ones{};
  ones.fill(0xFF);

  const struct {
    const char* name;
    std::array<std::uint8_t, 32> bytes;
    const char* token;
  } cases[] = {
      {"counting", counting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
      {"signs", signs, "-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_8"},
      {"ones", ones, "__________________________________________8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(makeToken(fixedBytes(c.bytes)), c.token);
  }
}

TEST(MakeTokenTest, SystemSourceGivesFreshTokens) {
  const std::string a = makeToken();
  const std::string b = makeToken();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a, b);
}

TEST(MakeTokenTest, FailingSourceIsRandomGenerationFailed) {
  const RandomBytesSource failing = [](std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(testing::thrownBy([&] { makeToken(failing); }), "authorization:randomGenerationFailed");
}

}  // namespace
}  // namespace vocora
