#include "installer/src/HostPlatform.h"

#include "installer/src/LinuxPlatform.h"
#include "installer/src/MacPlatform.h"

namespace fennic {

std::unique_ptr<Platform> hostPlatform() {
  if (isExecutableFile(kOsascript)) return std::make_unique<MacPlatform>();
  return std::make_unique<LinuxPlatform>();
}

}  // namespace fennic
