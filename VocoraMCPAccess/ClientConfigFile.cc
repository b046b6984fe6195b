#include "VocoraMCPAccess/ClientConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "VocoraMCPAccess/AccessCommands.h"
#include "VocoraMCPKit/common/Errors.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close is reported.
  void close(std::string_view call = "close") {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw PosixError(errno, call);
  }

 private:
  int fd_;
};

[[noreturn]] void throwErrno(std::string_view call) { throw PosixError(errno, call); }

AccessCommandError symbolicLink(const fs::path& file) {
  return AccessCommandError("The file " + inQuotes(file.string()) +
                            " is a symbolic link, and this command never writes through one, so it was left "
                            "unchanged; add the entry by hand, or put the file itself in the link's place.");
}

AccessCommandError notAFile(const fs::path& file) {
  return AccessCommandError("Something other than a plain file is at " + inQuotes(file.string()) +
                            ", so it was left unchanged.");
}

// The file's content and permission bits, read through `folder` without following a link.
std::pair<std::optional<std::string>, mode_t> readAt(int folder, const std::string& name, const fs::path& file) {
  Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {std::nullopt, 0};
    if (errno == ELOOP) throw symbolicLink(file);
    throwErrno("open");
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throwErrno("fstat");
  if (!S_ISREG(status.st_mode)) throw notAFile(file);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno("read");
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  fd.close();
  return {std::move(content), status.st_mode & 07777};
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A new temporary file beside the target, opened for writing; its name is set in `name`.
Descriptor createTemporary(int folder, const std::string& target, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    name = "." + target + ".vocora-" + suffix;
    Descriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() >= 0) return fd;
    if (errno != EEXIST) throwErrno("open");
  }
  errno = EEXIST;
  throwErrno("open");
}

}  // namespace

std::optional<std::string> readClientFile(const fs::path& file) {
  Descriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno("open");
  }
  return readAt(folder.get(), file.filename().string(), file).first;
}

void createClientFolder(const fs::path& file) {
  const fs::path folder = file.parent_path();
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat status {};
    if (::stat(p.c_str(), &status) == 0) break;
    if (errno != ENOENT) throwErrno("stat");
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir");
  }
}

bool editClientFile(const fs::path& file, const ClientFileChange& change) {
  Descriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throwErrno("open");
  const std::string name = file.filename().string();

  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto [current, mode] = readAt(folder.get(), name, file);
    const std::optional<std::string> replacement = change(current);
    if (!replacement) return false;

    std::string temporaryName;
    Descriptor temporary = createTemporary(folder.get(), name, temporaryName);
    try {
      writeAll(temporary.get(), *replacement);
      if (::fchmod(temporary.get(), current ? mode : 0600) != 0) throwErrno("fchmod");
      if (::fsync(temporary.get()) != 0) throwErrno("fsync");
      temporary.close();
      // The bytes, not the time stamp, tell whether the client wrote meanwhile: a write within the
      // same clock tick leaves the modification time as it was.
      if (readAt(folder.get(), name, file).first != current) {
        ::unlinkat(folder.get(), temporaryName.c_str(), 0);
        continue;
      }
      if (::renameat(folder.get(), temporaryName.c_str(), folder.get(), name.c_str()) != 0) throwErrno("renameat");
    } catch (...) {
      ::unlinkat(folder.get(), temporaryName.c_str(), 0);
      throw;
    }
    // The rename is durable once the folder is; a failure here leaves the new file in place.
    (void)::fsync(folder.get());
    return true;
  }
  throw AccessCommandError("The file " + inQuotes(file.string()) +
                           " kept changing while it was being edited, so it was left unchanged; close the client and "
                           "try again.");
}

}  // namespace vocora::access
