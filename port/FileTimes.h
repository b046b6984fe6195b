// The time stamps of a file's status, which the platforms name differently (st_mtim on Linux,
// st_mtimespec on Apple platforms).
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace vocora::port {

// When the file's contents last changed.
inline const struct timespec& modificationTime(const struct stat& st) noexcept {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// When the file's status (contents, mode, links, owner) last changed.
inline const struct timespec& statusChangeTime(const struct stat& st) noexcept {
#if defined(__APPLE__)
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

}  // namespace vocora::port
