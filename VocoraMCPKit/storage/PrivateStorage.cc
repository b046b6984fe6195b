#include "VocoraMCPKit/storage/PrivateStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/storage/EntryStatus.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

[[noreturn]] void throwInvalidPrivatePath() {
  throw VocoraMCPStorageError(VocoraMCPStorageError::invalidPrivatePath);
}

// Owns a descriptor. The destructor closes it without looking at the result, which is right only
// on paths that are already throwing; the success path calls close() and reports its failure.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const noexcept { return fd_; }

  void close() {
    // Linux releases the descriptor even when close fails, so it is never closed twice.
    if (::close(std::exchange(fd_, -1)) != 0) ThrowPosixError("close");
  }

 private:
  int fd_;
};

bool isDirectoryFollowingLinks(const fs::path& path) noexcept {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with 0700 asked for every directory created. Like the platform's "create with
// intermediate directories", an existing directory (or a link to one) is fine and anything else
// in the way is an error of the creation.
void makeDirectories(const fs::path& path) {
  if (::mkdir(path.c_str(), kDirectoryMode) == 0) return;
  int err = errno;
  if (err == ENOENT) {
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      makeDirectories(parent);
      if (::mkdir(path.c_str(), kDirectoryMode) == 0) return;
      err = errno;
    }
  }
  if (err == EEXIST && isDirectoryFollowingLinks(path)) return;
  throw PosixError(err, "mkdir");
}

// Sets 0700 through a descriptor opened without following links, so that a link swapped in after
// the caller's lstat cannot redirect the change to some other directory.
void setDirectoryMode(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) throwInvalidPrivatePath();
    // A directory its owner cannot read cannot be opened, but its mode can still be changed;
    // lstat has just shown a real directory at the path.
    if (err == EACCES) {
      if (::chmod(path.c_str(), kDirectoryMode) != 0) ThrowPosixError("chmod");
      return;
    }
    throw PosixError(err, "open");
  }
  Descriptor directory(fd);
  if (::fchmod(directory.get(), kDirectoryMode) != 0) ThrowPosixError("fchmod");
  directory.close();
}

void requireRegularFile(const fs::path& path) {
  const EntryStatus status = entryStatus(path);
  if (!status.isRegularFile()) throwInvalidPrivatePath();
}

// Removes the temporary file of a replacement that did not reach its rename.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const noexcept { return path_; }
  void keep() noexcept { path_.clear(); }

 private:
  std::string path_;
};

void writeAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    errno = 0;
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;  // nothing was written; the file is ours alone
    if (n < 1) ThrowPosixError("write");     // errno 0 (nothing written, no error) becomes EIO
    written += static_cast<std::size_t>(n);
  }
}

// The target's own name, hidden, with a unique suffix: in the target's directory, so that the
// rename never crosses file systems.
void replaceFile(std::string_view bytes, const fs::path& file) {
  const std::string pattern =
      (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) ThrowPosixError("mkostemp");
  TemporaryFile temporary(name.data());
  Descriptor out(fd);
  writeAll(out.get(), bytes);
  // The mode is set before the rename, on the descriptor: the file appears at the target's place
  // already owner-only, and no path-based chmod can be led through a link.
  if (::fchmod(out.get(), kFileMode) != 0) ThrowPosixError("fchmod");
  // Without this a crash soon after the rename can leave an empty target behind.
  if (::fsync(out.get()) != 0) ThrowPosixError("fsync");
  out.close();
  if (::rename(temporary.path().c_str(), file.c_str()) != 0) ThrowPosixError("rename");
  temporary.keep();
}

}  // namespace

void ensurePrivateDirectory(const fs::path& given) {
  // "dir/" would make lstat and O_NOFOLLOW follow a link at "dir"; the entry itself is judged.
  const fs::path path = !given.has_filename() && given.has_relative_path() ? given.parent_path() : given;
  makeDirectories(path);
  const EntryStatus status = entryStatus(path);
  if (!status.isDirectory()) throwInvalidPrivatePath();
  setDirectoryMode(path);
}

void appendPrivateLine(std::string_view line, const fs::path& directory, const fs::path& file) {
  ensurePrivateDirectory(directory);
  // O_NONBLOCK changes nothing for a regular file; it keeps a FIFO planted at the file's place
  // from blocking the caller forever (open then fails with ENXIO instead).
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        kFileMode);
  if (fd < 0) ThrowPosixError("open");
  Descriptor out(fd);
  struct stat st;
  if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) throwInvalidPrivatePath();

  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  // One write call for the whole line: with O_APPEND the kernel places it at the end of the file
  // as one piece, so lines of concurrent appenders never interleave. A short write is continued;
  // an interrupted or failed one is reported, leaving what was written.
  std::size_t written = 0;
  while (written < bytes.size()) {
    errno = 0;
    const ssize_t n = ::write(out.get(), bytes.data() + written, bytes.size() - written);
    if (n < 1) ThrowPosixError("write");
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(out.get(), kFileMode) != 0) ThrowPosixError("fchmod");
  out.close();
}

void writePrivateFile(std::string_view bytes, const fs::path& directory, const fs::path& file) {
  ensurePrivateDirectory(directory);
  // A dangling link counts as nothing and is replaced by the rename (which never follows it).
  if (existsFollowingLinks(file)) requireRegularFile(file);
  replaceFile(bytes, file);
  requireRegularFile(file);
}

}  // namespace vocora
