// The operating system's cryptographically secure random source, through getentropy, which both
// Linux (glibc 2.25 and later) and macOS offer, and both declare in <sys/random.h>.
//
// Safe to call from any thread; it keeps no state of its own.
#pragma once

#include <cstddef>

namespace vocora {

// Fills `size` bytes at `out` with secure random bytes, blocking until the source is seeded.
// Answers false, with errno set by the failing call, when the source cannot deliver; the bytes are
// then unspecified.
bool fillSecureRandom(void* out, std::size_t size) noexcept;

}  // namespace vocora
