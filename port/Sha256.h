// SHA-256, from the platform's own cryptography: CommonCrypto on Apple platforms, OpenSSL's libcrypto
// elsewhere. The kit hashes credentials with it and the driver installer checks its payload with it,
// so neither program carries a second implementation or, on a Mac, OpenSSL.
//
// Pure functions, safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vocora::port {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`. Throws std::runtime_error when the library cannot compute it (only
// OpenSSL can fail, for example when its provider cannot be loaded).
Sha256Digest sha256(std::string_view bytes);

// The same digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace vocora::port
