#include "VocoraMCPKit/common/Errors.h"

#include <cerrno>
#include <string>
#include <utility>

#include "port/DataFolder.h"
#include "port/KnownErrno.h"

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

const char* VocoraMCPStorageError::description() const noexcept {
  switch (case_) {
    case invalidPrivatePath:
      return "Something other than a plain folder or file, such as a symbolic link, is in the place of the "
             "access data, so it was left alone and nothing was changed.";
    case invalidAccessState:
      return "The access file access.json is damaged or of an unknown format, so nothing was changed; repair it, "
             "or remove it to start over with access off and no credentials.";
    case invalidTranscriptRoot:
      return "The transcript folder is not a plain folder (it may be a symbolic link), so it was not read.";
  }
  return "The kit's data could not be used.";
}

const char* VocoraMCPAuthorizationError::description() const noexcept {
  switch (case_) {
    case invalidClientName: return "A client name needs 1 to 100 characters besides blanks at either end.";
    case invalidIntegrationIdentifier:
      return "The integration identifier is not valid; use 1 to 50 lower-case letters a-z, digits and hyphens, "
             "for example codex.";
    case activeIntegrationExists:
      return "An active credential for this integration exists already; revoke that one first.";
    case activeClientNameExists:
      return "An active credential with this name exists already (names are compared ignoring case and accents); "
             "choose another name or revoke that one first.";
    case authorizationNotFound:
      return "No credential has this client identifier; the list of credentials shows the existing ones.";
    case encodingFailed:
      return "The server program's path or the data folder's path is not UTF-8 text, which a client configuration "
             "cannot hold; nothing was issued.";
    case randomGenerationFailed: return "The system's secure random source failed, so no credential was issued.";
  }
  return "The operation was refused.";
}

const char* VocoraMCPHistoryError::what() const noexcept {
  switch (case_) {
    case invalidDate: return "invalidDate";
    case invalidLimit: return "invalidLimit";
    case invalidDateRange: return "invalidDateRange";
    case invalidBundleIdentifiers: return "invalidBundleIdentifiers";
    case invalidCursor: return "invalidCursor";
    case invalidText: return "invalidText";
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

VocoraMCPAuditEntryError::VocoraMCPAuditEntryError(std::filesystem::path entry)
    : VocoraMCPStorageError(invalidPrivatePath),
      entry_(std::move(entry)),
      message_("invalidPrivatePath: " + entry_.string()),
      description_("Something other than a plain folder or file, such as a symbolic link, is at \"" + entry_.string() +
                   "\", so the audit log was not read; move it away and try again.") {}

namespace {

// Composed once, as the program starts, so that describing the error allocates nothing.
const std::string kNoDataFolderSentence =
    "No per-user data folder is known; set " + std::string(port::dataFolderVariables()) + " to an absolute path.";

}  // namespace

const char* VocoraMCPPathsError::what() const noexcept { return description(); }

const char* VocoraMCPPathsError::description() const noexcept { return kNoDataFolderSentence.c_str(); }

std::system_error PosixError(int err, std::string_view call) {
  if (!port::isKnownErrno(err)) err = EIO;
  return std::system_error(err, std::generic_category(), std::string(call));
}

void ThrowPosixError(std::string_view call) { throw PosixError(errno, call); }

std::string systemErrorSentence(const std::system_error& error) {
  // PosixError's what() is the call's name, ": " and the system's description of the errno.
  const std::string description = error.code().message();
  std::string_view call = error.what();
  if (call.ends_with(": " + description)) call.remove_suffix(description.size() + 2);
  return "The system call " + std::string(call) + " failed: " + description + ".";
}

}  // namespace vocora
