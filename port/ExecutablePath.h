// Where the running program lives: what the access command configures as the server beside it, and
// where the driver installer finds its bundle's resources.
//
// Safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace vocora::port {

// The absolute path of the running program's file, with symbolic links and dot segments resolved
// (_NSGetExecutablePath on Apple platforms, /proc/self/exe on Linux). Empty when the system cannot
// say, for example when the file was removed after the program started.
std::optional<std::filesystem::path> runningExecutablePath();

}  // namespace vocora::port
