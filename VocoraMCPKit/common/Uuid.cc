#include "VocoraMCPKit/common/Uuid.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/SecureRandom.h"

namespace vocora {
namespace {

// Sixteen bytes, and the same sixteen bytes as two words or eight pairs: GCC and Clang vector
// types, which compile to the SIMD registers of x86-64 and arm64 alike.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Pairs8 = std::uint16_t __attribute__((vector_size(16)));
using Words2 = std::uint64_t __attribute__((vector_size(16)));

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

// Sixteen hexadecimal digits of either case, the first in the lowest byte of `first`, as eight bytes
// in text order at `out`. Answers false when any byte is not a digit. All sixteen at once: this runs
// for every identifier of every record the scan reads.
bool decodeHex16(std::uint64_t first, std::uint64_t second, std::uint8_t* out) noexcept {
  const auto c = std::bit_cast<Bytes16>(Words2{first, second});
  const Bytes16 lower = c | 0x20;  // 'A'-'F' to 'a'-'f'
  const auto digit = std::bit_cast<Bytes16>((c >= '0') & (c <= '9'));
  const auto letter = std::bit_cast<Bytes16>((lower >= 'a') & (lower <= 'f'));
  const auto valid = std::bit_cast<Words2>(digit | letter);
  if ((valid[0] & valid[1]) != ~std::uint64_t{0}) return false;
  // A digit's value is its low four bits; a letter's is its low four bits plus 9. Each pair of
  // digits then makes one byte, the first digit high, in the low half of its pair.
  const auto pairs = std::bit_cast<Pairs8>((c & 0x0F) + (letter & 9));
  const auto joined = std::bit_cast<Words2>(((pairs << 4) | (pairs >> 8)) & 0xFF);
  for (int half = 0; half < 2; ++half) {
    // Close up the gaps between the four bytes of the half.
    std::uint64_t word = joined[half];
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFF;
    word = (word | (word >> 16)) & 0xFFFFFFFF;
    const auto four = static_cast<std::uint32_t>(word);
    std::memcpy(out + 4 * half, &four, 4);
  }
  return true;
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
  Uuid uuid;
  if (!decodeHex16(load8(p), load4And4(p + 9, p + 14), uuid.bytes.data()) ||
      !decodeHex16(load4And4(p + 19, p + 24), load8(p + 28), uuid.bytes.data() + 8)) {
    return std::nullopt;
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
