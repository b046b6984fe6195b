#include "port/KnownErrno.h"

#include <cerrno>
#include <cstring>

namespace vocora::port {

bool isKnownErrno(int err) noexcept {
#if defined(__APPLE__)
  return err > 0 && err <= ELAST;
#else
  // strerrorname_np (glibc) knows exactly the values of the list.
  return err > 0 && ::strerrorname_np(err) != nullptr;
#endif
}

}  // namespace vocora::port
