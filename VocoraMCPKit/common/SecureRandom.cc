#include "VocoraMCPKit/common/SecureRandom.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdint>

namespace vocora {

bool fillSecureRandom(void* out, std::size_t size) noexcept {
  // getentropy hands out at most 256 bytes a call.
  constexpr std::size_t kMostPerCall = 256;
  auto* bytes = static_cast<std::uint8_t*>(out);
  for (std::size_t filled = 0; filled < size;) {
    const std::size_t chunk = std::min(kMostPerCall, size - filled);
    if (::getentropy(bytes + filled, chunk) != 0) return false;
    filled += chunk;
  }
  return true;
}

}  // namespace vocora
