#include "port/Sha256.h"

#include <stdexcept>

#if defined(__APPLE__)
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

namespace vocora::port {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
#if defined(__APPLE__)
  // CC_LONG is 32 bits: longer inputs go through the incremental interface.
  CC_SHA256_CTX context;
  CC_SHA256_Init(&context);
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::string_view piece = rest.substr(0, 1u << 30);
    CC_SHA256_Update(&context, piece.data(), static_cast<CC_LONG>(piece.size()));
    rest.remove_prefix(piece.size());
  }
  CC_SHA256_Final(digest.data(), &context);
#else
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
#endif
  return digest;
}

std::string sha256Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const Sha256Digest digest = sha256(bytes);
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace vocora::port
