// Whether a number is one of the platform's errno values, which the platforms list differently
// (up to ELAST on Apple platforms; glibc names each one).
//
// A pure function, safe to call from any thread.
#pragma once

namespace vocora::port {

// True when `err` is a positive value on this platform's list of errno values.
bool isKnownErrno(int err) noexcept;

}  // namespace vocora::port
