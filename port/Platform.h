// Which platform this program was built for, for code that keeps every platform's data in one table
// and picks its own row by default (the access command's table of agent clients). Everything else
// that differs between the platforms has its own small function in this folder.
#pragma once

namespace vocora::port {

// True in a build for Apple platforms (macOS), false in a build for Linux.
#if defined(__APPLE__)
inline constexpr bool kBuiltForApplePlatforms = true;
#else
inline constexpr bool kBuiltForApplePlatforms = false;
#endif

}  // namespace vocora::port
