// Erasing secrets from memory in a way the compiler may not drop as a dead store.
#pragma once

#include <cstddef>

namespace vocora::port {

// Sets `size` bytes at `bytes` to zero, even when nothing reads them afterwards (memset_s on Apple
// platforms, explicit_bzero on Linux).
void secureErase(void* bytes, std::size_t size) noexcept;

}  // namespace vocora::port
