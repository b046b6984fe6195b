// The status of a file-system entry itself, never following a final symbolic link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace vocora {

struct EntryStatus {
  mode_t mode;         // file type and permission bits
  std::int64_t size;   // in bytes

  bool isDirectory() const noexcept;
  bool isRegularFile() const noexcept;
  bool isSymbolicLink() const noexcept;
};

// lstat of `path`. Throws PosixError of lstat (for example ENOENT when nothing is there).
EntryStatus entryStatus(const std::filesystem::path& path);

// True when something exists at `path`, following symbolic links (a dangling link counts as
// nothing). Never throws.
bool existsFollowingLinks(const std::filesystem::path& path) noexcept;

}  // namespace vocora
