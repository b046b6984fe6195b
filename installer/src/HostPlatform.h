// The Platform of the machine the installer runs on, chosen when it starts: MacPlatform where the
// system's AppleScript runner /usr/bin/osascript exists and is executable, LinuxPlatform otherwise.
#pragma once

#include <memory>

#include "installer/src/Platform.h"

namespace fennic {

std::unique_ptr<Platform> hostPlatform();

}  // namespace fennic
