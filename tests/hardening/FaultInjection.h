// Faults a test can inject into the file system even when it runs as root, where permission bits
// alone stop nothing: a private mount namespace for read-only and tiny file systems, and the
// effective capabilities that let root ignore permission bits, lowered for a while.
//
// Used by the hardening tests only. Each test runs in a process of its own (CTest runs one test per
// process), so the namespace lasts for one test and the mounts vanish with the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vocora::testing {

// Moves the calling process into a mount namespace of its own, with mounts not propagated back.
// Answers false (and the reason in `why`) when the process lacks the privilege; later calls answer
// the first result.
bool enterPrivateMountNamespace(std::string& why);

// Mounts a tmpfs of `bytes` bytes at the existing directory `path`.
void mountTmpfs(const std::filesystem::path& path, std::uint64_t bytes);
// Mounts `path` over itself, read-only.
void bindReadOnly(const std::filesystem::path& path);
// Detaches the mount at `path`.
void unmount(const std::filesystem::path& path);

// Fills the file system holding `directory` with one file, `directory`/name, until it is full.
void fillFileSystem(const std::filesystem::path& file);

// While alive, the process is held to permission bits even as root: CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH are lowered from its effective set, and raised again afterwards.
class ScopedPermissionChecks {
 public:
  ScopedPermissionChecks();
  ~ScopedPermissionChecks();
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

 private:
  std::uint32_t saved_[2] = {0, 0};
};

}  // namespace vocora::testing
