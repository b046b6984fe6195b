// The install target and the root script that installs the driver there.
//
// checkExistingTarget looks at the target without privileges before the user is asked anything;
// installCommand builds the shell script that the privileged run executes as root (and that
// `--print-install-script` prints). The script trusts none of the unprivileged checks: it repeats
// them as root, takes a lock, verifies a private copy of the payload and moves it into place without
// ever replacing an existing driver. It reports its outcome with a marker word:
//   "FENNIC_LORROW_DRIVER_INSTALLED" or "FENNIC_LORROW_DRIVER_PRESENT" on standard output (status 0),
//   "FENNIC_LORROW_DRIVER_CHECK_FAILED" on standard error (status 1).
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "installer/src/Platform.h"

namespace fennic {

inline constexpr const char* kInstallTarget = "/Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver";
inline constexpr const char* kPresentMarker = "FENNIC_LORROW_DRIVER_PRESENT";
inline constexpr const char* kInstalledMarker = "FENNIC_LORROW_DRIVER_INSTALLED";

// True when a directory already exists at the install target (it is kept, never replaced); false
// when nothing is there. Reads only. Throws InstallFailure
// "音频驱动目录使用了符号链接。为避免修改错误的位置，安装已停止。" when /Library, /Library/Audio,
// /Library/Audio/Plug-Ins, /Library/Audio/Plug-Ins/HAL or the target is a symbolic link (items that
// cannot be examined are passed over), and "音频驱动位置已有同名文件，安装已停止。请交由管理员检查。"
// when something other than a directory is at the target; passes the platform's error on when the
// existing target cannot be examined a second time.
bool checkExistingTarget(Platform& platform);

// `value` in single quotes for the shell, each single quote in it written as '\''.
std::string shellQuote(const std::string& value);

// The complete root install script (77 lines for the eight files of a driver manifest, no final
// newline) for the payload at `source`, checking the copy against `manifest` and `requirement`.
// Cannot fail. The script prints FENNIC_LORROW_DRIVER_INSTALLED only when the target afterwards is
// its own copy; a directory that appears at the target at the last moment is left as it was (our copy
// is taken back out of it) and reported as FENNIC_LORROW_DRIVER_PRESENT; a link or anything else
// there fails. Hang-up, interrupt, quit, broken pipe and termination all remove the lock and the
// temporary copy and end the script with 128 + the signal's number.
std::string installCommand(const std::filesystem::path& source,
                           const std::map<std::string, std::string>& manifest,
                           const std::string& requirement);
// The same for the build's manifest and signature requirement.
std::string installCommand(const std::filesystem::path& source);

}  // namespace fennic
