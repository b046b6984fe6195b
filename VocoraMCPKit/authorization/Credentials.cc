#include "VocoraMCPKit/authorization/Credentials.h"

#include <array>
#include <stdexcept>

#include "VocoraMCPKit/common/Base64.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/SecureRandom.h"
#include "port/SecureErase.h"
#include "port/Sha256.h"

namespace vocora {

bool systemRandomBytes(std::span<std::uint8_t> out) noexcept {
  return fillSecureRandom(out.data(), out.size());
}

std::string sha256Hex(std::string_view text) { return port::sha256Hex(text); }

bool constantTimeEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop early once a difference is known.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^
                                                          static_cast<unsigned char>(b[i])));
  }
  return difference == 0;
}

std::string makeToken(const RandomBytesSource& random) {
  std::array<std::uint8_t, 32> bytes{};
  if (!random || !random(bytes)) {
    throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::randomGenerationFailed);
  }
  std::string token = base64::encodeUrlUnpadded(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  port::secureErase(bytes.data(), bytes.size());
  return token;
}

bool isValidIntegrationIdentifier(std::string_view identifier) noexcept {
  if (identifier.empty() || identifier.size() > 50) return false;
  for (char c : identifier) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool isLowerHexSha256(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vocora
