#include "VocoraMCPKit/common/Uuid.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/SecureRandom.h"

namespace vocora {
namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Per byte of `x` (every byte below 0x80), 0x80 where the byte exceeds `m` (at most 0x7F), else 0.
constexpr std::uint64_t bytesAbove(std::uint64_t x, std::uint8_t m) noexcept {
  return (x + kEveryByte * (0x7F - m)) & kHighBits;
}

// Eight hexadecimal digits, the first in the lowest byte of `digits`, as four bytes in text order
// in the low half of `out`. Answers false when any byte is not a digit of either case. Works on all
// eight bytes at once; this runs for every identifier of every record the scan reads.
bool decodeHexWord(std::uint64_t digits, std::uint32_t& out) noexcept {
  if (digits & kHighBits) return false;
  const std::uint64_t digit = bytesAbove(digits, '0' - 1) & ~bytesAbove(digits, '9');
  const std::uint64_t lower = digits | kEveryByte * 0x20;  // 'A'-'F' to 'a'-'f'
  const std::uint64_t letter = bytesAbove(lower, 'a' - 1) & ~bytesAbove(lower, 'f');
  if ((digit | letter) != kHighBits) return false;
  // A digit's value is its low four bits; a letter's is its low four bits plus 9.
  const std::uint64_t nibbles = (digits & kEveryByte * 0x0F) + (letter >> 7) * 9;
  // Pair the nibbles into bytes (first digit high), then close up the gaps between the pairs.
  std::uint64_t packed = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FF;
  packed = (packed | (packed >> 8)) & 0x0000FFFF0000FFFF;
  packed = (packed | (packed >> 16)) & 0xFFFFFFFF;
  out = static_cast<std::uint32_t>(packed);
  return true;
}

std::uint64_t load8(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

std::uint64_t load4And4(const char* first, const char* second) noexcept {
  std::uint32_t a, b;
  std::memcpy(&a, first, 4);
  std::memcpy(&b, second, 4);
  return static_cast<std::uint64_t>(b) << 32 | a;
}

std::string format(const Uuid& uuid, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[uuid.bytes[i] >> 4];
    out += digits[uuid.bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
  static_assert(std::endian::native == std::endian::little, "the digit words are read little-endian");
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  const char* p = text.data();
  // The 32 digits as four words of eight: 0-7, 9-12 with 14-17, 19-22 with 24-27, 28-35.
  const std::uint64_t words[4] = {load8(p), load4And4(p + 9, p + 14), load4And4(p + 19, p + 24), load8(p + 28)};
  Uuid uuid;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint32_t bytes;
    if (!decodeHexWord(words[i], bytes)) return std::nullopt;
    std::memcpy(uuid.bytes.data() + 4 * i, &bytes, 4);
  }
  return uuid;
}

Uuid Uuid::random() {
  Uuid uuid;
  if (!fillSecureRandom(uuid.bytes.data(), uuid.bytes.size())) ThrowPosixError("getentropy");
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::string Uuid::upperText() const { return format(*this, "0123456789ABCDEF"); }
std::string Uuid::lowerText() const { return format(*this, "0123456789abcdef"); }

}  // namespace vocora
