#include "VocoraMCPKit/common/Errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace vocora {

const char* VocoraMCPStorageError::what() const noexcept {
  switch (case_) {
    case invalidPrivatePath: return "invalidPrivatePath";
    case invalidAccessState: return "invalidAccessState";
    case invalidTranscriptRoot: return "invalidTranscriptRoot";
  }
  return "VocoraMCPStorageError";
}

const char* VocoraMCPAuthorizationError::what() const noexcept {
  switch (case_) {
    case invalidClientName: return "invalidClientName";
    case invalidIntegrationIdentifier: return "invalidIntegrationIdentifier";
    case activeIntegrationExists: return "activeIntegrationExists";
    case activeClientNameExists: return "activeClientNameExists";
    case authorizationNotFound: return "authorizationNotFound";
    case encodingFailed: return "encodingFailed";
    case randomGenerationFailed: return "randomGenerationFailed";
  }
  return "VocoraMCPAuthorizationError";
}

const char* VocoraMCPHistoryError::what() const noexcept {
  switch (case_) {
    case invalidDate: return "invalidDate";
    case invalidLimit: return "invalidLimit";
    case invalidDateRange: return "invalidDateRange";
    case invalidBundleIdentifiers: return "invalidBundleIdentifiers";
    case invalidCursor: return "invalidCursor";
    case cursorOrderMismatch: return "cursorOrderMismatch";
  }
  return "VocoraMCPHistoryError";
}

VocoraMCPAccessDeniedError VocoraMCPAccessDeniedError::accessDisabled() {
  return {"access_disabled", "Local Agent access is disabled."};
}

VocoraMCPAccessDeniedError VocoraMCPAccessDeniedError::invalidCredentials() {
  return {"invalid_credentials", "Client credentials are invalid."};
}

VocoraMCPAccessDeniedError VocoraMCPAccessDeniedError::authorizationUnavailable() {
  return {"authorization_unavailable", "Authorization is unavailable."};
}

const char* VocoraMCPPathsError::what() const noexcept {
#if defined(__APPLE__)
  return "no per-user data directory: set HOME to an absolute path";
#else
  return "no per-user data directory: set XDG_DATA_HOME or HOME to an absolute path";
#endif
}

namespace {

// Whether `err` is on this platform's list of errno values.
bool isKnownErrno(int err) noexcept {
#if defined(__APPLE__)
  return err > 0 && err <= ELAST;
#else
  // strerrorname_np (glibc) knows exactly the values of the list.
  return err > 0 && ::strerrorname_np(err) != nullptr;
#endif
}

}  // namespace

std::system_error PosixError(int err, std::string_view call) {
  if (!isKnownErrno(err)) err = EIO;
  return std::system_error(err, std::generic_category(), std::string(call));
}

void ThrowPosixError(std::string_view call) { throw PosixError(errno, call); }

}  // namespace vocora
