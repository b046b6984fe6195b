#include "VocoraMCPKit/storage/DurableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <vector>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/FileSystem.h"

namespace vocora {
namespace {

constexpr int kAttempts = 100;
// A temporary file holds what the target will hold, a token perhaps: nobody else reads it.
constexpr mode_t kOwnerOnly = 0600;

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kAlphabet[pick(generator)];
  return suffix;
}

// Which file a descriptor is open on.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks `fd` for good, or answers false where its file system cannot lock at all (a network file
// system without its lock service answers ENOLCK; some answer EOPNOTSUPP). Throws for any other
// failure.
bool lockExclusively(int fd) {
  while (sys::flock(fd, LOCK_EX) != 0) {
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP) return false;
    if (errno != EINTR) ThrowPosixError("flock");
  }
  return true;
}

// The temporary file of one replacement, removed unless it was renamed into place. It is owner-only
// until it takes the target's place, and locked for as long as it exists under its temporary name:
// removeAbandonedTemporaryFiles leaves a locked one alone. Where the file system cannot lock, it is
// written unlocked: a sweep there cannot lock it either, and leaves it alone too.
class TemporaryFile {
 public:
  // Creates it exclusively in `dirFd` with mode 0600 (a name nobody else holds, never a link) and
  // locks it. When a step after its creation fails, it is removed before the failure is thrown.
  TemporaryFile(int dirFd, const std::string& target) : dirFd_(dirFd) {
    const std::string prefix = temporaryFilePrefix(target);
    for (int attempt = 0; !fd_.valid(); ++attempt) {
      name_ = prefix + randomSuffix();
      fd_ = FileDescriptor(
          sys::openat(dirFd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
      if (!fd_.valid()) {
        const int err = errno;
        name_.clear();
        if (err != EEXIST || attempt == kAttempts - 1) throw PosixError(err, "open");
        continue;
      }
      try {
        if (!lockedAndStillNamed()) {
          // A sweep took it for abandoned and removed it: another name, then.
          name_.clear();
          fd_.reset();
          if (attempt == kAttempts - 1) throw PosixError(EEXIST, "open");
        }
      } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        removeFile();
        throw;
      }
    }
  }
  ~TemporaryFile() { removeFile(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileDescriptor& descriptor() noexcept { return fd_; }
  const std::string& name() const noexcept { return name_; }
  void renamed() noexcept { name_.clear(); }

 private:
  // Gives the new file its mode and its lock; answers whether it still stands under its name. Between
  // the creation and the lock a sweep may have taken it for abandoned and removed it.
  bool lockedAndStillNamed() {
    // Whatever the umask took away.
    if (sys::fchmod(fd_.get(), kOwnerOnly) != 0) ThrowPosixError("fchmod");
    if (!lockExclusively(fd_.get())) return true;  // nothing could have swept it: nothing can lock here
    struct stat created {}, named {};
    if (sys::fstat(fd_.get(), &created) != 0) ThrowPosixError("fstat");
    return sys::fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(created, named);
  }

  void removeFile() noexcept {
    if (!name_.empty()) sys::unlinkat(dirFd_, name_.c_str(), 0);
    name_.clear();
  }

  int dirFd_;
  FileDescriptor fd_;
  std::string name_;
};

}  // namespace

FileContent readFileAt(int dirFd, const std::string& name) {
  // O_NONBLOCK keeps a FIFO at the file's place from stalling the open; O_NOCTTY a terminal from
  // becoming ours.
  FileDescriptor in(sys::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return {FileContent::Kind::symbolicLink, {}, 0};
    ThrowPosixError("open");
  }
  struct stat status {};
  if (sys::fstat(in.get(), &status) != 0) ThrowPosixError("fstat");
  if (!S_ISREG(status.st_mode)) return {FileContent::Kind::other, {}, 0};
  FileContent content{FileContent::Kind::regular, {}, static_cast<mode_t>(status.st_mode & 07777)};
  char buffer[65536];
  for (;;) {
    const ssize_t n = sys::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowPosixError("read");
    if (n == 0) break;
    content.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  in.close();
  return content;
}

bool replaceFileAt(int dirFd, const std::string& name, std::string_view bytes, mode_t mode,
                   const std::function<bool()>& beforeRename, const std::function<void()>& afterRename) {
  // In the target's own folder, so that the rename never crosses file systems.
  TemporaryFile temporary(dirFd, name);
  const int fd = temporary.descriptor().get();
  writeAll(fd, bytes);
  // Without this a crash soon after the rename can leave an empty file behind.
  if (sys::fsync(fd) != 0) ThrowPosixError("fsync");
  if (beforeRename && !beforeRename()) return false;
  // The target's mode only now, so that the file appears at the target's place with it; synced like
  // the bytes, so that a power cut cannot leave it owner-only there.
  if (mode != kOwnerOnly) {
    if (sys::fchmod(fd, mode) != 0) ThrowPosixError("fchmod");
    if (sys::fsync(fd) != 0) ThrowPosixError("fsync");
  }
  if (sys::renameat(dirFd, temporary.name().c_str(), dirFd, name.c_str()) != 0) ThrowPosixError("rename");
  temporary.renamed();
  if (afterRename) afterRename();
  // Held until here: the lock keeps a sweep from taking the file for abandoned before the rename.
  temporary.descriptor().close();
  // The rename is an entry of the folder: until the folder is synced a power cut can bring back the
  // earlier file (a revoked credential active again, a client's entry gone).
  syncDirectory(dirFd);
  return true;
}

std::string temporaryFilePrefix(std::string_view name) { return "." + std::string(name) + ".vocora-"; }

void removeAbandonedTemporaryFiles(int dirFd, std::string_view prefix) {
  const DirectoryListing stream = listDirectory(dirFd);
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view entryName(entry->d_name);
    if (entryName.size() > prefix.size() && entryName.starts_with(prefix)) candidates.emplace_back(entryName);
  }
  for (const std::string& candidate : candidates) {
    FileDescriptor file(
        sys::openat(dirFd, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
      // A link of such a name is nobody's temporary file; removing it never follows it.
      if (errno == ELOOP) sys::unlinkat(dirFd, candidate.c_str(), 0);
      continue;
    }
    // A replacement under way holds its lock until its rename; a file nobody locks was left by a
    // process that ended. The lock taken here, held over the removal, keeps a replacement that has
    // just created the file from using it (it sees the name gone and starts over).
    struct stat opened {}, named {};
    if (sys::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (sys::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (sys::fstatat(dirFd, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named)) continue;
    sys::unlinkat(dirFd, candidate.c_str(), 0);
  }
}

}  // namespace vocora
