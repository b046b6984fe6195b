// The installer's errors.
//
// Every failure the installer detects itself is an InstallFailure carrying one complete Chinese
// sentence for the user. Failures of the platform (a file that cannot be read, a program that cannot
// be started) are passed on as std::system_error with the failing call's errno, built by posixError.
// Errors are caught only where they become visible: an alert (InteractiveInstall) or standard error
// (Installer::main); errorDescription gives the text shown there.
//
// Plain values, safe to use from any thread.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace fennic {

class InstallFailure : public std::exception {
 public:
  explicit InstallFailure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  // The message itself, and nothing else.
  const char* what() const noexcept override { return message_.c_str(); }
  friend bool operator==(const InstallFailure& a, const InstallFailure& b) noexcept { return a.message_ == b.message_; }

 private:
  std::string message_;
};

// The error value for a failed system call: `error` (an errno value) in the generic category. An
// errno the platform does not know becomes EIO. `call` names the call in what(), for debugging only.
std::system_error posixError(int error, const char* call);

// The text shown to the user for `error`: an InstallFailure's message; for a platform error the
// platform's own words (strerror of its errno, e.g. "No such file or directory"); otherwise what().
std::string errorDescription(const std::exception& error);

}  // namespace fennic
