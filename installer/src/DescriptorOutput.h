// The installer's standard output and standard error: unbuffered streams over file descriptors that
// remember why a write failed, so that a report or script that did not reach its reader is an error
// with the system's own words ("No space left on device") rather than a silent success.
//
// One thread at a time, like the rest of the installer.
#pragma once

#include <ostream>
#include <streambuf>
#include <system_error>

namespace fennic {

class DescriptorOutput final : public std::streambuf {
 public:
  explicit DescriptorOutput(int fd) noexcept : fd_(fd) {}
  // The errno of the first write that failed, or 0.
  int error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;

 private:
  int fd_;
  int error_ = 0;
};

// The error value for a failed write to `out`: the errno its DescriptorOutput saw, EIO for any other
// stream. For a stream whose state shows a failure.
std::system_error outputError(const std::ostream& out);

// Gives each standard descriptor (0, 1, 2) that is closed a read-only /dev/null, so that no file or
// pipe opened later takes its number and receives what was meant for the missing stream; a write
// to it still fails with EBADF, as on the closed descriptor.
void reserveClosedStandardStreams() noexcept;

}  // namespace fennic
