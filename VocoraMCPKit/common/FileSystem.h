// The kit's own file-system layer: an owning descriptor type and the system calls the kit makes on
// files and folders, all routed through one seam.
//
// Every call here behaves as the POSIX call of the same name (same arguments, -1 with errno on
// failure); sys::fsync also reaches the drive on Apple platforms. The seam lets a test run code of its own just before any of these calls, in the
// calling thread: it can change the file system at that moment (grow a file between fstat and read,
// swap a folder for a link between a check and a write) or make the call fail with a chosen errno
// (EMFILE on the n-th open), so faults that would otherwise need a race are fired deterministically.
// With no hook installed a call costs one atomic load more than the bare system call.
//
// Thread safety: the calls are as thread-safe as the system calls. A hook is installed for the whole
// process; the test that installs it keeps it alive while any kit call may run.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace vocora {

// Owns an open descriptor and closes it when it goes out of scope. The destructor ignores the result
// of close, which is right on paths that are already failing; code that must know whether the close
// succeeded (after writing a file) calls close() and gets a PosixError when it did not.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives up ownership: answers the descriptor and leaves this object empty.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor now, ignoring the result; leaves this object empty.
  void reset() noexcept;
  // Closes the descriptor now; throws PosixError("close") when the system reports a failure. The
  // descriptor is released either way (Linux and macOS never leave it open after close).
  void close();

 private:
  int fd_ = -1;
};

// A stream over the entries of the folder `dirFd` names, read through a descriptor of its own, so
// that `dirFd` itself is neither moved nor closed. Throws PosixError("open") or
// PosixError("fdopendir").
using DirectoryListing = std::unique_ptr<DIR, int (*)(DIR*)>;
DirectoryListing listDirectory(int dirFd);

// Makes the entries of a folder (a rename, a new file or folder in it) survive a power cut: opens
// the folder `name` relative to `dirFd` (by default the folder `dirFd` names itself, or, with
// AT_FDCWD, a path) and syncs it with sys::fsync. Throws PosixError("open") or PosixError("fsync").
void syncDirectory(int dirFd, const char* name = ".");

namespace fs_seam {

// The calls a hook can intercept.
enum class Call : std::uint8_t {
  open,      // openat, including open of a path
  read,      // read and pread
  write,
  fstat,
  fstatat,
  mkdirat,
  renameat,
  unlinkat,
  fchmod,   // fchmod, and fchmodat (with `name`)
  fsync,
  flock,
  mmap,
  fdopendir,
};

// Runs before the call it names. `fd` is the descriptor the call works on (the folder for the *at
// calls, AT_FDCWD for a plain path) and `name` the path it names, or nullptr. Answers 0 to let the
// call run, or an errno value: the call is then not made and fails with that errno.
using Hook = std::function<int(Call call, int fd, const char* name)>;

// Installs `hook` for the whole process until the object is destroyed. For tests only; one at a time.
class ScopedHook {
 public:
  explicit ScopedHook(Hook hook);
  ~ScopedHook();
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  Hook hook_;
};

}  // namespace fs_seam

// The system calls, through the seam. open() of a path is openat(AT_FDCWD, ...).
namespace sys {
int openat(int dirFd, const char* name, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t write(int fd, const void* buffer, std::size_t size);
int fstat(int fd, struct stat* st);
int fstatat(int dirFd, const char* name, struct stat* st, int flags);
int mkdirat(int dirFd, const char* name, mode_t mode);
int renameat(int fromDirFd, const char* from, int toDirFd, const char* to);
int unlinkat(int dirFd, const char* name, int flags);
int fchmod(int fd, mode_t mode);
int fchmodat(int dirFd, const char* name, mode_t mode, int flags);
// Unlike the bare call, also reaches the drive on Apple platforms (fcntl(F_FULLFSYNC), or fsync where
// the file system refuses that).
int fsync(int fd);
int flock(int fd, int operation);
// Answers MAP_FAILED with errno on failure, as mmap does.
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
// Answers nullptr with errno on failure; on success the stream owns `fd`.
DIR* fdopendir(int fd);
}  // namespace sys

// Writes all of `bytes` to `fd` with sys::write, going on after a short or an interrupted write.
// Throws PosixError("write") when a call fails or writes nothing (EIO when it set no errno); the
// bytes already written stay. For files the caller owns alone, such as a new temporary file.
void writeAll(int fd, std::string_view bytes);

}  // namespace vocora
