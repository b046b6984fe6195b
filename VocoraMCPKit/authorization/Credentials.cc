#include "VocoraMCPKit/authorization/Credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "VocoraMCPKit/common/Base64.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/SecureRandom.h"

namespace vocora {

bool systemRandomBytes(std::span<std::uint8_t> out) noexcept {
  return fillSecureRandom(out.data(), out.size());
}

std::string sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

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
  OPENSSL_cleanse(bytes.data(), bytes.size());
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
