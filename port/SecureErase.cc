#define __STDC_WANT_LIB_EXT1__ 1  // memset_s
#include "port/SecureErase.h"

#include <string.h>

namespace vocora::port {

void secureErase(void* bytes, std::size_t size) noexcept {
  if (size == 0) return;
#if defined(__APPLE__)
  (void)memset_s(bytes, size, 0, size);
#else
  explicit_bzero(bytes, size);
#endif
}

}  // namespace vocora::port
