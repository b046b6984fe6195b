// 128-bit identifiers in their canonical 8-4-4-4-12 text form.
//
// Used for transcript record identifiers, cursor positions and client identifiers. Values are plain
// bytes; ordering them byte by byte is the same as ordering their upper-case texts.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocora {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Parses exactly 36 characters: 8-4-4-4-12 hexadecimal digits of either case, separated by
  // hyphens. Anything else (braces, blanks, missing hyphens) answers nullopt.
  static std::optional<Uuid> parse(std::string_view text) noexcept;

  // A random version-4 identifier from the kernel's secure random source. Throws std::system_error
  // when the source fails.
  static Uuid random();

  std::string upperText() const;
  std::string lowerText() const;

  // Byte by byte. Written out because older libc++ releases have no <=> for std::array.
  friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) noexcept {
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
      if (a.bytes[i] != b.bytes[i]) return a.bytes[i] <=> b.bytes[i];
    }
    return std::strong_ordering::equal;
  }
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace vocora
