// Swaps two directory entries in one atomic step, as an attacker swapping a folder for a symbolic
// link would: afterwards each path names what the other named. Header-only, for tests.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(__APPLE__)
#include <sys/stdio.h>
#else
#include <fcntl.h>
#endif

namespace vocora::testing {

// Answers 0, or the errno of the failed exchange (for example ENOENT when one entry is missing).
inline int exchangeEntries(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
#if defined(__APPLE__)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#endif
}

}  // namespace vocora::testing
