#include "VocoraMCPAccess/ClientConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/FileSystem.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 3;

AccessCommandError symbolicLink(const fs::path& file) {
  return AccessCommandError("The file " + inQuotes(file.string()) +
                            " is a symbolic link, and this command never writes through one, so it was left "
                            "unchanged; add the entry by hand, or put the file itself in the link's place.");
}

AccessCommandError notAFile(const fs::path& file) {
  return AccessCommandError("Something other than a plain file is at " + inQuotes(file.string()) +
                            ", so it was left unchanged.");
}

FileDescriptor openFolder(const fs::path& file) {
  return FileDescriptor(sys::openat(AT_FDCWD, file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct Content {
  std::optional<std::string> bytes;  // nullopt: no file
  mode_t mode = 0;                   // its permission bits
};

// The file's content and permission bits, read through `folder` without following a link.
Content readAt(int folder, const std::string& name, const fs::path& file) {
  FileDescriptor fd(sys::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) throw symbolicLink(file);
    ThrowPosixError("open");
  }
  struct stat status {};
  if (sys::fstat(fd.get(), &status) != 0) ThrowPosixError("fstat");
  if (!S_ISREG(status.st_mode)) throw notAFile(file);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = sys::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowPosixError("read");
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  fd.close();
  return {std::move(content), static_cast<mode_t>(status.st_mode & 07777)};
}

// Removes the temporary file of a replacement that did not reach its rename.
class TemporaryFile {
 public:
  // A new file beside `target`, opened for writing.
  TemporaryFile(int folder, const std::string& target) : folder_(folder) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      name_ = "." + target + ".vocora-" + suffix;
      fd_ = FileDescriptor(
          sys::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd_.valid() && errno != EEXIST) ThrowPosixError("open");
    }
    if (!fd_.valid()) throw PosixError(EEXIST, "open");
  }
  ~TemporaryFile() {
    if (!name_.empty()) sys::unlinkat(folder_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileDescriptor& descriptor() { return fd_; }
  const std::string& name() const { return name_; }
  void keep() { name_.clear(); }

 private:
  int folder_;
  FileDescriptor fd_;
  std::string name_;
};

// Replaces the file `name` in `folder` with `bytes` and permission bits `mode`, provided it still
// holds `expected` just before the rename. Answers false, having changed nothing, when it does not.
// `renamed` runs right after the rename, before the folder is synced.
bool replaceIfUnchanged(int folder, const std::string& name, const fs::path& file,
                        const std::optional<std::string>& expected, std::string_view bytes, mode_t mode,
                        const std::function<void()>& renamed) {
  TemporaryFile temporary(folder, name);
  writeAll(temporary.descriptor().get(), bytes);
  if (sys::fchmod(temporary.descriptor().get(), mode) != 0) ThrowPosixError("fchmod");
  // Without this a crash soon after the rename can leave an empty file behind.
  if (sys::fsync(temporary.descriptor().get()) != 0) ThrowPosixError("fsync");
  temporary.descriptor().close();
  // The bytes, not the time stamp, tell whether the client wrote meanwhile: a write within the same
  // clock tick leaves the modification time as it was.
  if (readAt(folder, name, file).bytes != expected) return false;
  if (sys::renameat(folder, temporary.name().c_str(), folder, name.c_str()) != 0) ThrowPosixError("renameat");
  temporary.keep();
  if (renamed) renamed();
  // The rename lasts through a power cut once the folder is synced.
  if (sys::fsync(folder) != 0) ThrowPosixError("fsync");
  return true;
}

void refuseReadOnly(const Content& current, const fs::path& file) {
  if (current.bytes && (current.mode & 0222) == 0) {
    throw fileLeftUnchanged(file, "is read-only", "make it writable first if it should take the entry");
  }
}

AccessCommandError keptChanging(const fs::path& file) {
  return AccessCommandError("The file " + inQuotes(file.string()) +
                            " kept changing while it was being edited, so it was left unchanged; close the client and "
                            "try again.");
}

}  // namespace

std::optional<std::string> readClientFile(const fs::path& file) {
  const FileDescriptor folder = openFolder(file);
  if (!folder.valid()) {
    if (errno == ENOENT) return std::nullopt;
    ThrowPosixError("open");
  }
  return readAt(folder.get(), file.filename().string(), file).bytes;
}

void createClientFolder(const fs::path& file) {
  std::vector<fs::path> missing;
  for (fs::path p = file.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat status {};
    if (sys::fstatat(AT_FDCWD, p.c_str(), &status, 0) == 0) break;
    if (errno != ENOENT) ThrowPosixError("stat");
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (sys::mkdirat(AT_FDCWD, it->c_str(), 0700) != 0) {
      if (errno != EEXIST) ThrowPosixError("mkdir");
      continue;
    }
    // Until the parent is synced a power cut takes the new folder away, and the file written into
    // it with it.
    syncDirectory(AT_FDCWD, it->parent_path().c_str());
  }
}

bool editClientFile(const fs::path& file, const ClientFileChange& change,
                    std::optional<ClientFileReplacement>* replacement) {
  const FileDescriptor folder = openFolder(file);
  if (!folder.valid()) ThrowPosixError("open");
  const std::string name = file.filename().string();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Content current = readAt(folder.get(), name, file);
    const std::optional<std::string> wanted = change(current.bytes);
    if (!wanted) return false;
    refuseReadOnly(current, file);
    const bool replaced = replaceIfUnchanged(folder.get(), name, file, current.bytes, *wanted,
                                             current.bytes ? current.mode : 0600, [&] {
                                               if (replacement) *replacement = {{current.bytes, *wanted}};
                                             });
    if (replaced) return true;
  }
  throw keptChanging(file);
}

void restoreClientFile(const fs::path& file, const ClientFileReplacement& replacement,
                       const ClientFileChange& otherwise) {
  const FileDescriptor folder = openFolder(file);
  if (!folder.valid()) ThrowPosixError("open");
  const std::string name = file.filename().string();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Content current = readAt(folder.get(), name, file);
    if (current.bytes == replacement.written && !replacement.earlier) {
      if (sys::unlinkat(folder.get(), name.c_str(), 0) != 0) ThrowPosixError("unlinkat");
      if (sys::fsync(folder.get()) != 0) ThrowPosixError("fsync");
      return;
    }
    const std::optional<std::string> wanted =
        current.bytes == replacement.written ? replacement.earlier : otherwise(current.bytes);
    if (!wanted) return;
    if (replaceIfUnchanged(folder.get(), name, file, current.bytes, *wanted, current.bytes ? current.mode : 0600, {})) {
      return;
    }
  }
  throw keptChanging(file);
}

}  // namespace vocora::access
