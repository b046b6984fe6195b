// Reading a decimal number as a double, which the platforms' C++ libraries offer differently:
// std::from_chars where the library has it for double (libstdc++), strtod_l where it does not
// (libc++, and so Xcode), whose locale argument sits in <xlocale.h> on Apple platforms.
//
// A pure function, safe to call from any thread.
#pragma once

#include <string>

namespace vocora::port {

// The double nearest to `text`: ASCII digits with an optional leading "-" and one optional ".".
// "." is the decimal point whatever locale the process (or a host application) set. For other
// text the result is unspecified.
double nearestDouble(const std::string& text);

}  // namespace vocora::port
