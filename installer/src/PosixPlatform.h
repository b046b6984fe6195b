// The services a Mac and a Linux host provide alike, through plain POSIX calls: the OS version from
// /usr/bin/sw_vers, child processes, the bundle's resources beside the running executable, and file
// services that never follow a symbolic link. LinuxPlatform and MacPlatform add the alerts and the
// privileged run, where the two hosts differ.
//
// - OS major version: the major number that /usr/bin/sw_vers -productVersion prints where that
//   program exists, else 0 (an ordinary Linux host is not macOS, and the platform check says so).
// - Child processes: posix_spawn (no shell), one pipe for standard output and standard error, read
//   to its end before waiting; standard input is /dev/null.
// - Resources: Contents/Resources of the `.app` bundle whose Contents/MacOS holds the running
//   executable; none when the executable does not sit in such a bundle.
// - Files: lstat, listing and reads that never follow a symbolic link.
//
// Stateless apart from the process it runs in; one thread at a time.
#pragma once

#include "installer/src/Platform.h"

namespace fennic {

class PosixPlatform : public Platform {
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
};

// The bundle resources directory for an executable at `executable`: `<x>.app/Contents/Resources` when
// `executable` is `<x>.app/Contents/MacOS/<name>`, else nothing.
std::optional<std::filesystem::path> bundleResourcesFor(const std::filesystem::path& executable);

// True when `path` is a regular file (links followed) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// Shows `alert` on the controlling terminal (/dev/tty) and asks for a button there; with no terminal
// it is written to standard error and answers kNoAnswer. For alerts no dialog could show.
ModalResponse alertOnTerminal(const Alert& alert);

// Writes `alert` to the controlling terminal, or to standard error when there is none, without
// asking for an answer.
void showOnTerminal(const Alert& alert);

}  // namespace fennic
