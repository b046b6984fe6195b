#include "installer/src/DescriptorOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "installer/src/InstallFailure.h"

namespace fennic {

std::streamsize DescriptorOutput::xsputn(const char* bytes, std::streamsize count) {
  if (error_ != 0) return 0;
  std::streamsize written = 0;
  while (written < count) {
    const ssize_t n = ::write(fd_, bytes + written, static_cast<std::size_t>(count - written));
    if (n >= 0) {
      written += n;
    } else if (errno != EINTR) {
      error_ = errno;
      break;
    }
  }
  return written;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::system_error outputError(const std::ostream& out) {
  const auto* output = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
  return posixError(output != nullptr && output->error() != 0 ? output->error() : EIO, "write");
}

void reserveClosedStandardStreams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below it are open by now.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace fennic
