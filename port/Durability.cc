#include "port/Durability.h"

#include <fcntl.h>
#include <unistd.h>

namespace vocora::port {

int syncToStableStorage(int fd) noexcept {
#if defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

}  // namespace vocora::port
