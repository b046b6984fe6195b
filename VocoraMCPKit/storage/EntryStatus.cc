#include "VocoraMCPKit/storage/EntryStatus.h"

#include <sys/stat.h>

#include "VocoraMCPKit/common/Errors.h"

namespace vocora {

bool EntryStatus::isDirectory() const noexcept { return S_ISDIR(mode); }
bool EntryStatus::isRegularFile() const noexcept { return S_ISREG(mode); }
bool EntryStatus::isSymbolicLink() const noexcept { return S_ISLNK(mode); }

EntryStatus entryStatus(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) ThrowPosixError("lstat");
  return {st.st_mode, static_cast<std::int64_t>(st.st_size)};
}

bool existsFollowingLinks(const std::filesystem::path& path) noexcept {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vocora
