#include "port/ExecutablePath.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vocora::port {

std::optional<std::filesystem::path> runningExecutablePath() {
#if defined(__APPLE__)
  // The path the program was started by, which may pass through links and dot segments.
  std::uint32_t size = PATH_MAX;
  std::string started(size, '\0');
  if (::_NSGetExecutablePath(started.data(), &size) != 0) {
    started.assign(size, '\0');
    if (::_NSGetExecutablePath(started.data(), &size) != 0) return std::nullopt;
  }
  const char* name = started.c_str();
#else
  const char* name = "/proc/self/exe";
#endif
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name, nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

}  // namespace vocora::port
