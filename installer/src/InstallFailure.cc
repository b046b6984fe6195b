#include "installer/src/InstallFailure.h"

#include <cerrno>
#include <cstring>

namespace fennic {

std::system_error posixError(int error, const char* call) {
  // glibc answers "Unknown error N" for numbers outside its table; report those as EIO.
  const std::string text = std::generic_category().message(error);
  if (error <= 0 || text.rfind("Unknown error", 0) == 0) error = EIO;
  return std::system_error(error, std::generic_category(), call);
}

std::string errorDescription(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const InstallFailure*>(&error)) return failure->message();
  if (const auto* platform = dynamic_cast<const std::system_error*>(&error)) return platform->code().message();
  return error.what();
}

}  // namespace fennic
