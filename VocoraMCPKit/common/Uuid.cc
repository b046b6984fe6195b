#include "VocoraMCPKit/common/Uuid.h"

#include <array>
#include <cstdint>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/SecureRandom.h"

namespace vocora {
namespace {

// Hexadecimal digit values; -1 for every other byte.
constexpr std::array<std::int8_t, 256> kHex = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::int8_t>(10 + i);
    table['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}();

// Where each byte's two digits start in the 36-character text.
constexpr std::size_t kDigitPairs[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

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
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  Uuid uuid;
  int invalid = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = kHex[static_cast<unsigned char>(text[kDigitPairs[i]])];
    const int low = kHex[static_cast<unsigned char>(text[kDigitPairs[i] + 1])];
    invalid |= high | low;  // any -1 sets the sign bit
    uuid.bytes[i] = static_cast<std::uint8_t>((high & 0xF) << 4 | (low & 0xF));
  }
  if (invalid < 0) return std::nullopt;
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
