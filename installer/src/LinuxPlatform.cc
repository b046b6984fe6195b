#include "installer/src/LinuxPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "installer/src/InstallFailure.h"
#include "installer/src/TerminalAlert.h"
#include "installer/src/Text.h"

extern char** environ;

namespace fennic {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Keeps pipe ends clear of descriptors 0 to 2, which the child's dup2 actions overwrite; a parent
// started with a closed standard stream would otherwise hand the pipe out as one of them.
void keepAboveStandardStreams(FileDescriptor& fd) {
  if (fd.get() > 2) return;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw posixError(errno, "fcntl");
  fd.reset(moved);
}

enum class ErrorStream { joined, inherited, discarded };
enum class InputStream { null, inherited };

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

int decodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Starts `executable` with `argv` (argv[0] included), collects its standard output (and standard
// error when joined) until end of file, then waits. Throws std::system_error when it cannot start.
ProcessResult spawnAndCollect(const std::string& executable, const std::vector<std::string>& argv,
                              ErrorStream errorStream, InputStream inputStream) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw posixError(errno, "pipe2");
  FileDescriptor reader(ends[0]), writer(ends[1]);
  keepAboveStandardStreams(reader);
  keepAboveStandardStreams(writer);

  SpawnActions spawnActions;
  posix_spawn_file_actions_t* actions = &spawnActions.actions;
  if (inputStream == InputStream::null) {
    ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(actions, writer.get(), 1);
  if (errorStream == ErrorStream::joined) ::posix_spawn_file_actions_adddup2(actions, writer.get(), 2);
  if (errorStream == ErrorStream::discarded) {
    ::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, executable.c_str(), actions, nullptr, pointers.data(), environ);
  writer.reset();  // only the child may hold the write end, or the read below never ends
  if (started != 0) throw posixError(started, "posix_spawn");

  ProcessResult result;
  char buffer[65536];
  int readError = 0;
  for (;;) {
    const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      readError = errno;
      break;
    }
  }
  reader.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw posixError(errno, "waitpid");
  }
  if (readError != 0) throw posixError(readError, "read");
  result.status = decodeWaitStatus(status);
  return result;
}

struct stat lstatOrThrow(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw posixError(errno, "lstat");
  return info;
}

void collectEntries(const std::filesystem::path& directory, int fd,
                    std::vector<std::filesystem::path>& items) {
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  // A fixed order makes the walk, and so which fault is reported first, the same on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::filesystem::path item = directory / name;
    items.push_back(item);
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    const int child = ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) collectEntries(item, child, items);
  }
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

ModalResponse alertOnTerminal(const Alert& alert) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return terminalAlert(nullptr, stderr, alert);  // nobody can answer
  // Separate streams for reading and writing, so that prompts and answers never share a buffer.
  std::FILE* in = ::fdopen(fd, "r");
  if (in == nullptr) {
    ::close(fd);
    return terminalAlert(nullptr, stderr, alert);
  }
  const int outFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* out = outFd >= 0 ? ::fdopen(outFd, "w") : nullptr;
  if (out == nullptr && outFd >= 0) ::close(outFd);
  const ModalResponse response = out != nullptr ? terminalAlert(in, out, alert) : terminalAlert(nullptr, stderr, alert);
  if (out != nullptr) std::fclose(out);
  std::fclose(in);
  return response;
}

}  // namespace

std::optional<std::filesystem::path> bundleResourcesFor(const std::filesystem::path& executable) {
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app" ||
      bundle.stem().empty()) {
    return std::nullopt;
  }
  return contents / "Resources";
}

std::vector<std::string> zenityArguments(const Alert& alert) {
  std::vector<std::string> arguments{alert.buttons.size() > 1 ? "--question" : "--info", "--no-markup",
                                     "--title=" + alert.title,
                                     "--text=" + alert.title + "\n\n" + alert.message};
  if (!alert.buttons.empty()) arguments.push_back("--ok-label=" + alert.buttons[0]);
  if (alert.buttons.size() > 1) arguments.push_back("--cancel-label=" + alert.buttons[1]);
  for (std::size_t i = 2; i < alert.buttons.size(); ++i) arguments.push_back("--extra-button=" + alert.buttons[i]);
  return arguments;
}

std::optional<ModalResponse> zenityResponse(const Alert& alert, int status, const std::string& output) {
  if (status == 0) return kFirstButtonResponse;
  if (status != 1) return std::nullopt;
  const std::string chosen = decodeAndTrim(output);
  for (std::size_t i = 2; i < alert.buttons.size(); ++i) {
    if (!chosen.empty() && chosen == alert.buttons[i]) return kFirstButtonResponse + static_cast<ModalResponse>(i);
  }
  return alert.buttons.size() > 1 ? kSecondButtonResponse : kNoAnswer;
}

int LinuxPlatform::operatingSystemMajorVersion() {
  static const char* const kSwVers = "/usr/bin/sw_vers";
  if (::access(kSwVers, X_OK) != 0) return 0;
  ProcessResult result;
  try {
    result = spawnAndCollect(kSwVers, {kSwVers, "-productVersion"}, ErrorStream::discarded, InputStream::null);
  } catch (const std::system_error&) {
    return 0;
  }
  if (result.status != 0) return 0;
  const std::string text = decodeAndTrim(result.output);
  int major = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (major > (INT_MAX - 9) / 10) return 0;
    major = major * 10 + (text[i] - '0');
  }
  return i == 0 ? 0 : major;
}

ProcessResult LinuxPlatform::runProcess(const std::string& executable,
                                        const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return spawnAndCollect(executable, argv, ErrorStream::joined, InputStream::null);
}

std::optional<std::filesystem::path> LinuxPlatform::resourceDirectory() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  return bundleResourcesFor(buffer);
}

ResourceValues LinuxPlatform::resourceValues(const std::filesystem::path& path) {
  const struct stat info = lstatOrThrow(path);
  return {S_ISDIR(info.st_mode), S_ISREG(info.st_mode), S_ISLNK(info.st_mode)};
}

std::optional<std::vector<std::filesystem::path>> LinuxPlatform::enumerateRecursively(
    const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::filesystem::path> items;
  collectEntries(directory, fd, items);
  return items;
}

std::string LinuxPlatform::readWholeFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) throw posixError(errno, "open");
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw posixError(errno, "read");
    }
  }
  if (::close(fd.release()) != 0) throw posixError(errno, "close");
  return content;
}

std::optional<FileType> LinuxPlatform::fileType(const std::filesystem::path& path) {
  const struct stat info = lstatOrThrow(path);
  if (S_ISLNK(info.st_mode)) return FileType::symbolicLink;
  if (S_ISDIR(info.st_mode)) return FileType::directory;
  if (S_ISREG(info.st_mode)) return FileType::regularFile;
  return FileType::other;
}

bool LinuxPlatform::fileExists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

ModalResponse LinuxPlatform::presentAlert(const Alert& alert) {
  static const char* const kZenity = "/usr/bin/zenity";
  if (hasDisplay() && ::access(kZenity, X_OK) == 0) {
    std::vector<std::string> argv{kZenity};
    const std::vector<std::string> arguments = zenityArguments(alert);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    try {
      // Only the label of an extra button is read from zenity; its warnings are of no use here.
      const ProcessResult result = spawnAndCollect(kZenity, argv, ErrorStream::discarded, InputStream::null);
      if (const auto response = zenityResponse(alert, result.status, result.output)) return *response;
    } catch (const std::system_error&) {
      // zenity could not start; the terminal still can show the alert.
    }
  }
  return alertOnTerminal(alert);
}

PrivilegedResult LinuxPlatform::runPrivileged(const std::string& script) {
  const bool asRoot = ::geteuid() == 0;
  static const char* const kPkexec = "/usr/bin/pkexec";
  if (!asRoot && ::access(kPkexec, X_OK) != 0) return {PrivilegedResult::unavailable, std::nullopt};
  const std::vector<std::string> argv =
      asRoot ? std::vector<std::string>{"/bin/sh", "-c", script}
             : std::vector<std::string>{kPkexec, "/bin/sh", "-c", script};
  ProcessResult result;
  try {
    // pkexec's own text agent asks on the terminal, so it keeps our standard input.
    result = spawnAndCollect(argv[0], argv, ErrorStream::inherited,
                             asRoot ? InputStream::null : InputStream::inherited);
  } catch (const std::system_error&) {
    return {PrivilegedResult::unavailable, std::nullopt};
  }
  if (result.status == 0) return {PrivilegedResult::completed, std::move(result.output)};
  if (!asRoot && result.status == 126) return {PrivilegedResult::cancelled, std::nullopt};
  return {PrivilegedResult::failed, std::nullopt};
}

}  // namespace fennic
