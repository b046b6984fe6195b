#include "tests/hardening/FaultInjection.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace vocora::testing {
namespace {

[[noreturn]] void fail(const char* call) { throw std::system_error(errno, std::generic_category(), call); }

struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
};

Capabilities currentCapabilities() {
  Capabilities caps;
  if (::syscall(SYS_capget, &caps.header, caps.data) != 0) fail("capget");
  return caps;
}

void setEffective(Capabilities caps, const std::uint32_t (&effective)[2]) {
  caps.data[0].effective = effective[0];
  caps.data[1].effective = effective[1];
  if (::syscall(SYS_capset, &caps.header, caps.data) != 0) fail("capset");
}

constexpr std::uint32_t bit(int capability) { return 1u << (capability % 32); }

}  // namespace

bool enterPrivateMountNamespace(std::string& why) {
  static const std::string failure = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mount(MS_PRIVATE): ") + std::strerror(errno);
    }
    return std::string();
  }();
  why = failure;
  return failure.empty();
}

void mountTmpfs(const std::filesystem::path& path, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) fail("mount tmpfs");
}

void bindReadOnly(const std::filesystem::path& path) {
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("mount bind");
  if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) fail("mount remount");
}

void unmount(const std::filesystem::path& path) {
  if (::umount2(path.c_str(), MNT_DETACH) != 0) fail("umount2");
}

void fillFileSystem(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("open");
  const std::vector<char> block(4096, 'x');
  for (std::size_t size = block.size(); size > 0;) {
    const ssize_t n = ::write(fd, block.data(), size);
    if (n > 0) continue;
    if (n < 0 && errno != ENOSPC) {
      ::close(fd);
      fail("write");
    }
    size /= 2;  // the last blocks: smaller pieces until not even one byte fits
  }
  ::close(fd);
}

ScopedPermissionChecks::ScopedPermissionChecks() {
  const Capabilities caps = currentCapabilities();
  saved_[0] = caps.data[0].effective;
  saved_[1] = caps.data[1].effective;
  const std::uint32_t lowered[2] = {saved_[0] & ~(bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH)), saved_[1]};
  setEffective(caps, lowered);
}

ScopedPermissionChecks::~ScopedPermissionChecks() {
  try {
    setEffective(currentCapabilities(), saved_);
  } catch (const std::system_error&) {
    // The permitted set still holds them; a failure here leaves only this test process weaker.
  }
}

}  // namespace vocora::testing
