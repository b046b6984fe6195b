#include "VocoraMCPKit/common/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "VocoraMCPKit/common/Errors.h"
#include "port/Durability.h"

namespace vocora {

void FileDescriptor::reset() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void FileDescriptor::close() {
  if (fd_ < 0) return;
  if (::close(std::exchange(fd_, -1)) != 0) ThrowPosixError("close");
}

DirectoryListing listDirectory(int dirFd) {
  FileDescriptor listing(sys::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) ThrowPosixError("open");
  DirectoryListing stream(sys::fdopendir(listing.get()), ::closedir);
  if (!stream) ThrowPosixError("fdopendir");
  listing.release();  // the stream owns it now
  return stream;
}

void syncDirectory(int dirFd, const char* name) {
  // The folder is opened for reading: a descriptor that only names it (O_PATH) cannot be synced.
  FileDescriptor folder(sys::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) ThrowPosixError("open");
  if (sys::fsync(folder.get()) != 0) ThrowPosixError("fsync");
  folder.close();
}

namespace fs_seam {
namespace {

std::atomic<const Hook*> installed{nullptr};

// Answers the errno a hook chose for this call, or 0 to go on with the real call.
inline int intercept(Call call, int fd, const char* name) {
  const Hook* hook = installed.load(std::memory_order_acquire);
  return hook == nullptr ? 0 : (*hook)(call, fd, name);
}

}  // namespace

ScopedHook::ScopedHook(Hook hook) : hook_(std::move(hook)) { installed.store(&hook_, std::memory_order_release); }
ScopedHook::~ScopedHook() { installed.store(nullptr, std::memory_order_release); }

}  // namespace fs_seam

namespace sys {
namespace {

using fs_seam::Call;

// The value a failed call answers, with errno set to the hook's choice.
template <typename T>
T failWith(int err, T failure) {
  errno = err;
  return failure;
}

}  // namespace

int openat(int dirFd, const char* name, int flags, mode_t mode) {
  if (int err = fs_seam::intercept(Call::open, dirFd, name)) return failWith(err, -1);
  return ::openat(dirFd, name, flags, mode);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
  if (int err = fs_seam::intercept(Call::read, fd, nullptr)) return failWith<ssize_t>(err, -1);
  return ::read(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (int err = fs_seam::intercept(Call::read, fd, nullptr)) return failWith<ssize_t>(err, -1);
  return ::pread(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, std::size_t size) {
  if (int err = fs_seam::intercept(Call::write, fd, nullptr)) return failWith<ssize_t>(err, -1);
  return ::write(fd, buffer, size);
}

int fstat(int fd, struct stat* st) {
  if (int err = fs_seam::intercept(Call::fstat, fd, nullptr)) return failWith(err, -1);
  return ::fstat(fd, st);
}

int fstatat(int dirFd, const char* name, struct stat* st, int flags) {
  if (int err = fs_seam::intercept(Call::fstatat, dirFd, name)) return failWith(err, -1);
  return ::fstatat(dirFd, name, st, flags);
}

int mkdirat(int dirFd, const char* name, mode_t mode) {
  if (int err = fs_seam::intercept(Call::mkdirat, dirFd, name)) return failWith(err, -1);
  return ::mkdirat(dirFd, name, mode);
}

int renameat(int fromDirFd, const char* from, int toDirFd, const char* to) {
  if (int err = fs_seam::intercept(Call::renameat, fromDirFd, from)) return failWith(err, -1);
  return ::renameat(fromDirFd, from, toDirFd, to);
}

int unlinkat(int dirFd, const char* name, int flags) {
  if (int err = fs_seam::intercept(Call::unlinkat, dirFd, name)) return failWith(err, -1);
  return ::unlinkat(dirFd, name, flags);
}

int fchmod(int fd, mode_t mode) {
  if (int err = fs_seam::intercept(Call::fchmod, fd, nullptr)) return failWith(err, -1);
  return ::fchmod(fd, mode);
}

int fchmodat(int dirFd, const char* name, mode_t mode, int flags) {
  if (int err = fs_seam::intercept(Call::fchmod, dirFd, name)) return failWith(err, -1);
  return ::fchmodat(dirFd, name, mode, flags);
}

int fsync(int fd) {
  if (int err = fs_seam::intercept(Call::fsync, fd, nullptr)) return failWith(err, -1);
  return port::syncToStableStorage(fd);
}

int flock(int fd, int operation) {
  if (int err = fs_seam::intercept(Call::flock, fd, nullptr)) return failWith(err, -1);
  return ::flock(fd, operation);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  if (int err = fs_seam::intercept(Call::mmap, fd, nullptr)) return failWith(err, MAP_FAILED);
  return ::mmap(address, length, protection, flags, fd, offset);
}

DIR* fdopendir(int fd) {
  if (int err = fs_seam::intercept(Call::fdopendir, fd, nullptr)) return failWith<DIR*>(err, nullptr);
  return ::fdopendir(fd);
}

}  // namespace sys

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    const ssize_t n = sys::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;  // nothing was written
    if (n < 1) ThrowPosixError("write");     // errno 0 (nothing written, no error) becomes EIO
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vocora
