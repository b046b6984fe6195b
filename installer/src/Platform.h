// The services the installer takes from the operating system, behind one narrow interface.
//
// On macOS these are the OS version, child processes, the bundle's resources, file-system resource
// values and enumeration, alerts, the application's activation and the administrator-privileged
// "do shell script". MacPlatform provides them through the system's command-line tools (sw_vers,
// uname, osascript), LinuxPlatform for Linux hosts, and hostPlatform() picks one at start; tests use
// a recording fake. Everything the installer does with the machine goes through a Platform, so the
// installer's logic never calls the system itself.
//
// A Platform is used from one thread at a time. Operations that can fail at the system level throw
// std::system_error (see posixError); none throws InstallFailure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennic {

// Answers about one file-system item itself (a final symbolic link is not followed). Each answer may
// be absent, as the platform's resource values may be.
struct ResourceValues {
  std::optional<bool> isDirectory;
  std::optional<bool> isRegularFile;
  std::optional<bool> isSymbolicLink;
  friend bool operator==(const ResourceValues&, const ResourceValues&) = default;
};

// The type attribute of an item itself.
enum class FileType { directory, regularFile, symbolicLink, other };

// A finished child process: its exit status (128 + signal number when a signal ended it) and all it
// wrote to standard output and standard error, in the order it wrote it.
struct ProcessResult {
  int status = 0;
  std::string output;
};

// One modal alert: `title` is the headline (message text), `message` the body (informative text),
// `buttons` in the order they are added.
struct Alert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  friend bool operator==(const Alert&, const Alert&) = default;
};

// An alert's answer: the first button answers 1000, the second 1001, and so on. Any other value
// (kNoAnswer when nobody could answer) is a response without a button.
using ModalResponse = long;
inline constexpr ModalResponse kFirstButtonResponse = 1000;
inline constexpr ModalResponse kSecondButtonResponse = 1001;
inline constexpr ModalResponse kNoAnswer = -1001;

// How a privileged run of a shell script ended.
struct PrivilegedResult {
  enum Outcome {
    completed,    // the script ran as root and exited with status 0; `output` is its standard output
    cancelled,    // the user dismissed the request for administrator credentials; nothing ran
    failed,       // refused authorisation, or the script exited with a non-zero status
    unavailable,  // no way to run anything as root could be set up
  };
  Outcome outcome = failed;
  std::optional<std::string> output;  // standard output text; only for `completed`
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The major version number of the operating system; 0 when it is unknown.
  virtual int operatingSystemMajorVersion() = 0;

  // Runs `executable` (an absolute path; no shell, no PATH lookup) with `arguments`, inheriting the
  // environment and working directory, with standard output and standard error joined in one pipe.
  // Reads that pipe to its end, then waits for the child. Throws std::system_error when the program
  // cannot be started.
  virtual ProcessResult runProcess(const std::string& executable,
                                   const std::vector<std::string>& arguments) = 0;

  // The resources directory of the installer's own bundle, or nothing when it has none. Whether the
  // directory exists is not tested.
  virtual std::optional<std::filesystem::path> resourceDirectory() = 0;

  // Directory, regular-file and symbolic-link answers for `path` itself. Throws std::system_error when
  // the item cannot be examined (for example ENOENT when nothing is there).
  virtual ResourceValues resourceValues(const std::filesystem::path& path) = 0;

  // Every item below `directory`, depth first, each directory before its contents: hidden items
  // included, symbolic links reported as items and never followed. Subdirectories that cannot be read
  // are passed over silently. Nothing when `directory` itself cannot be opened for listing.
  virtual std::optional<std::vector<std::filesystem::path>> enumerateRecursively(
      const std::filesystem::path& directory) = 0;

  // The whole content of the regular file at `path`; a symbolic link is not followed. Throws
  // std::system_error when it cannot be read.
  virtual std::string readWholeFile(const std::filesystem::path& path) = 0;

  // The type attribute of `path` itself, or nothing when the item has none that applies. Throws
  // std::system_error when nothing is there or it cannot be examined.
  virtual std::optional<FileType> fileType(const std::filesystem::path& path) = 0;

  // True when something exists at `path`, following symbolic links. Never throws.
  virtual bool fileExists(const std::filesystem::path& path) = 0;

  // Shows `alert` modally and returns the answer.
  virtual ModalResponse presentAlert(const Alert& alert) = 0;

  // Makes the installer an ordinary, frontmost application so that its alerts appear in front.
  virtual void activateApplication() = 0;

  // Runs `script` with the system shell as root after the user has granted administrator
  // authorisation, and reports how it ended. Blocks until the script has ended. Never throws.
  virtual PrivilegedResult runPrivileged(const std::string& script) = 0;
};

}  // namespace fennic
