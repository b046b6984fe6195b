#include "installer/src/PosixPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "installer/src/InstallFailure.h"
#include "installer/src/Subprocess.h"
#include "installer/src/TerminalAlert.h"
#include "installer/src/Text.h"
#include "port/ExecutablePath.h"

namespace fennic {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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

}  // namespace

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


void showOnTerminal(const Alert& alert) {
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) ::close(fd);
    terminalAlert(nullptr, stderr, alert);
    return;
  }
  terminalAlert(nullptr, out, alert);
  std::fclose(out);
}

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

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int PosixPlatform::operatingSystemMajorVersion() {
  static const char* const kSwVers = "/usr/bin/sw_vers";
  if (::access(kSwVers, X_OK) != 0) return 0;
  SpawnResult result;
  try {
    result = spawnAndCollect(kSwVers, {kSwVers, "-productVersion"}, {SpawnOptions::Input::null, "", SpawnOptions::Errors::discarded});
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

ProcessResult PosixPlatform::runProcess(const std::string& executable,
                                        const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  SpawnResult result = spawnAndCollect(executable, argv);
  return {result.status, std::move(result.output)};
}

std::optional<std::filesystem::path> PosixPlatform::resourceDirectory() {
  const std::optional<std::filesystem::path> executable = vocora::port::runningExecutablePath();
  if (!executable) return std::nullopt;
  return bundleResourcesFor(*executable);
}

ResourceValues PosixPlatform::resourceValues(const std::filesystem::path& path) {
  const struct stat info = lstatOrThrow(path);
  return {S_ISDIR(info.st_mode), S_ISREG(info.st_mode), S_ISLNK(info.st_mode)};
}

std::optional<std::vector<std::filesystem::path>> PosixPlatform::enumerateRecursively(
    const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::filesystem::path> items;
  collectEntries(directory, fd, items);
  return items;
}

std::string PosixPlatform::readWholeFile(const std::filesystem::path& path) {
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

std::optional<FileType> PosixPlatform::fileType(const std::filesystem::path& path) {
  const struct stat info = lstatOrThrow(path);
  if (S_ISLNK(info.st_mode)) return FileType::symbolicLink;
  if (S_ISDIR(info.st_mode)) return FileType::directory;
  if (S_ISREG(info.st_mode)) return FileType::regularFile;
  return FileType::other;
}

bool PosixPlatform::fileExists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace fennic
