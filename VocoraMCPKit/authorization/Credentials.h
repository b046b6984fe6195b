// Helpers for issuing and verifying credentials: token generation, SHA-256 in hexadecimal, a
// comparison whose duration does not depend on where two hashes differ, and the integration
// identifier rule.
//
// Pure functions, safe to call from any thread (the random source is the kernel's).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vocora {

// Fills the span with cryptographically secure random bytes; answers false when it cannot.
using RandomBytesSource = std::function<bool(std::span<std::uint8_t>)>;

// The operating system's secure random source (getentropy, blocking until it is seeded).
bool systemRandomBytes(std::span<std::uint8_t> out) noexcept;

// The SHA-256 digest of `text`'s bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);

// False at once when the lengths differ; otherwise compares every byte, never stopping at the first
// difference, and answers whether all are equal.
bool constantTimeEquals(std::string_view a, std::string_view b) noexcept;

// A new access token: 32 bytes from `random`, in base64url without padding, so always 43
// characters of A-Z, a-z, 0-9, "-" and "_". Throws
// VocoraMCPAuthorizationError::randomGenerationFailed when the source fails.
std::string makeToken(const RandomBytesSource& random = systemRandomBytes);

// True for 1 to 50 characters of a-z, 0-9 and "-".
bool isValidIntegrationIdentifier(std::string_view identifier) noexcept;

// True for exactly 64 characters of 0-9 and a-f (the form of sha256Hex).
bool isLowerHexSha256(std::string_view text) noexcept;

}  // namespace vocora
