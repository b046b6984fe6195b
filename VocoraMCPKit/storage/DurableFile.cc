#include "VocoraMCPKit/storage/DurableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <vector>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/FileSystem.h"

namespace vocora {
namespace {

constexpr int kAttempts = 100;

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kAlphabet[pick(generator)];
  return suffix;
}

// The temporary file of one replacement, removed unless it was renamed into place.
class TemporaryFile {
 public:
  // Creates it exclusively in `dirFd` with `mode`: a name nobody else holds, never a link.
  TemporaryFile(int dirFd, const std::string& target, mode_t mode) : dirFd_(dirFd) {
    const std::string prefix = temporaryFilePrefix(target);
    for (int attempt = 0; !fd_.valid(); ++attempt) {
      name_ = prefix + randomSuffix();
      fd_ = FileDescriptor(sys::openat(dirFd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd_.valid() && (errno != EEXIST || attempt == kAttempts - 1)) {
        const int err = errno;
        name_.clear();
        throw PosixError(err, "open");
      }
    }
  }
  ~TemporaryFile() {
    if (!name_.empty()) sys::unlinkat(dirFd_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileDescriptor& descriptor() noexcept { return fd_; }
  const std::string& name() const noexcept { return name_; }
  void renamed() noexcept { name_.clear(); }

 private:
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
  TemporaryFile temporary(dirFd, name, mode);
  writeAll(temporary.descriptor().get(), bytes);
  // Set on the descriptor whatever the umask was: the file appears at the target's place with its
  // final mode.
  if (sys::fchmod(temporary.descriptor().get(), mode) != 0) ThrowPosixError("fchmod");
  // Without this a crash soon after the rename can leave an empty file behind.
  if (sys::fsync(temporary.descriptor().get()) != 0) ThrowPosixError("fsync");
  temporary.descriptor().close();
  if (beforeRename && !beforeRename()) return false;
  if (sys::renameat(dirFd, temporary.name().c_str(), dirFd, name.c_str()) != 0) ThrowPosixError("rename");
  temporary.renamed();
  if (afterRename) afterRename();
  // The rename is an entry of the folder: until the folder is synced a power cut can bring back the
  // earlier file (a revoked credential active again, a client's entry gone).
  syncDirectory(dirFd);
  return true;
}

std::string temporaryFilePrefix(std::string_view name) { return "." + std::string(name) + ".vocora-"; }

void removeEntriesStartingWith(int dirFd, std::string_view prefix) {
  const DirectoryListing stream = listDirectory(dirFd);
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view entryName(entry->d_name);
    if (entryName.size() > prefix.size() && entryName.starts_with(prefix)) leftovers.emplace_back(entryName);
  }
  // Removing never follows a link, and a directory of such a name stays (unlinkat refuses it).
  for (const std::string& leftover : leftovers) sys::unlinkat(dirFd, leftover.c_str(), 0);
}

}  // namespace vocora
