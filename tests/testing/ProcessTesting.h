// Test-only helpers for file modes, the umask, the time zone, directory listings and child processes.
//
// Used by the storage, authorization, audit and access tests. Not thread-safe: the umask and TZ are
// process-wide, and children are forked from the single test thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vocora::testing {

// Sets the process's umask for the life of the object and restores the previous one afterwards.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Sets TZ (and tzset) for the life of the object and restores the previous value afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The permission bits (07777) of the entry itself (lstat); throws std::system_error when absent.
mode_t permissionsOf(const std::filesystem::path& path);

// The names of every entry of `directory`, hidden ones included.
std::set<std::string> entryNames(const std::filesystem::path& directory);

// Forks a child that runs `body` and leaves with _exit(status it returned), or 99 when it threw.
// Returns the child's pid; the child never returns into the test framework.
pid_t forkChild(const std::function<int()>& body);

// Waits for `pid` and answers its exit status, or -1 when it did not exit normally.
int waitForChild(pid_t pid);

}  // namespace vocora::testing
