// The Platform of a Linux host.
//
// - OS major version: the major number that /usr/bin/sw_vers -productVersion prints where that program
//   exists, else 0 (an ordinary Linux host is not macOS, and the platform check says so).
// - Child processes: posix_spawn (no shell), one pipe for standard output and standard error, read to
//   its end before waiting; standard input is /dev/null.
// - Resources: Contents/Resources of the `.app` bundle whose Contents/MacOS holds the running
//   executable (/proc/self/exe); none when the executable does not sit in such a bundle.
// - Files: lstat, listing and reads that never follow a symbolic link.
// - Alerts: a zenity dialog when DISPLAY or WAYLAND_DISPLAY is set and /usr/bin/zenity exists (first
//   button = OK, second = Cancel, further buttons = extra buttons). Otherwise, or when zenity cannot
//   run, the alert goes to the controlling terminal (/dev/tty); with no terminal it is written to
//   standard error and answers kNoAnswer. A zenity that exits 1 without naming an extra button (the
//   second button, Escape, closing the window, or no usable display) answers the second button.
// - activateApplication: nothing to do on Linux.
// - runPrivileged: `/bin/sh -c script` directly when the process already runs as root, else
//   `/usr/bin/pkexec /bin/sh -c script`; pkexec's "dismissed" status 126 is the user cancelling. The
//   script's standard error goes to ours; its standard output is the result.
//
// Stateless apart from the process it runs in; one thread at a time.
#pragma once

#include "installer/src/Platform.h"

namespace fennic {

class LinuxPlatform final : public Platform {
 public:
  int operatingSystemMajorVersion() override;
  ProcessResult runProcess(const std::string& executable,
                           const std::vector<std::string>& arguments) override;
  std::optional<std::filesystem::path> resourceDirectory() override;
  ResourceValues resourceValues(const std::filesystem::path& path) override;
  std::optional<std::vector<std::filesystem::path>> enumerateRecursively(
      const std::filesystem::path& directory) override;
  std::string readWholeFile(const std::filesystem::path& path) override;
  std::optional<FileType> fileType(const std::filesystem::path& path) override;
  bool fileExists(const std::filesystem::path& path) override;
  ModalResponse presentAlert(const Alert& alert) override;
  void activateApplication() override {}
  PrivilegedResult runPrivileged(const std::string& script) override;
};

// The bundle resources directory for an executable at `executable`: `<x>.app/Contents/Resources` when
// `executable` is `<x>.app/Contents/MacOS/<name>`, else nothing.
std::optional<std::filesystem::path> bundleResourcesFor(const std::filesystem::path& executable);

// The arguments for /usr/bin/zenity that show `alert` (without the program name).
std::vector<std::string> zenityArguments(const Alert& alert);

// The response for a zenity run of `alert` that ended with `status` after printing `output`, or
// nothing when zenity did not show the alert (any status other than 0 and 1).
std::optional<ModalResponse> zenityResponse(const Alert& alert, int status, const std::string& output);

}  // namespace fennic
