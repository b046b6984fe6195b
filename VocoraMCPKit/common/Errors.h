// The kit's typed errors.
//
// Every failure the kit detects itself is one of the small enumerations below (or, for access
// refusals, a code and a message), thrown as an exception and caught only where it turns into
// something visible: the service's audit event, a tool result, a program's exit. Failures of system
// calls are passed on as std::system_error carrying the failing call's errno (see PosixError).
//
// Each error that people read has one English sentence, worded here, where its type is defined:
// description() (the message of an access refusal; systemErrorSentence for a failed system call).
// The C interface and the programs print that sentence rather than wording the error again. The
// enumerations carry nothing but their case, so a sentence names the rule and the way out, never
// the value that broke it; an audit entry error also names the entry it is about. A history error
// answers an agent's tool call, by its case and the field it is about, and has no sentence.
//
// All types are plain values: copyable, comparable, safe to use from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vocora {

// Failures of the owner-only storage, the access-state file and the transcript root.
class VocoraMCPStorageError : public std::exception {
 public:
  enum Case : std::uint8_t { invalidPrivatePath, invalidAccessState, invalidTranscriptRoot };

  explicit VocoraMCPStorageError(Case c) noexcept : case_(c) {}
  Case value() const noexcept { return case_; }
  const char* what() const noexcept override;
  // What went wrong and what to do, in one sentence.
  virtual const char* description() const noexcept;
  friend bool operator==(const VocoraMCPStorageError& a, const VocoraMCPStorageError& b) noexcept {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

// Failures of credential issuance, revocation and rendering.
class VocoraMCPAuthorizationError : public std::exception {
 public:
  enum Case : std::uint8_t {
    invalidClientName,
    invalidIntegrationIdentifier,
    activeIntegrationExists,
    activeClientNameExists,
    authorizationNotFound,
    encodingFailed,
    randomGenerationFailed,
  };

  explicit VocoraMCPAuthorizationError(Case c) noexcept : case_(c) {}
  Case value() const noexcept { return case_; }
  const char* what() const noexcept override;
  // The rule that was broken and what to do, in one sentence.
  const char* description() const noexcept;
  friend bool operator==(const VocoraMCPAuthorizationError& a, const VocoraMCPAuthorizationError& b) noexcept {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

// Validation failures of a transcript query. `invalidDate` names the offending field
// ("startedAtOrAfter" or "endedAtBefore"); every other case has an empty field.
class VocoraMCPHistoryError : public std::exception {
 public:
  enum Case : std::uint8_t {
    invalidDate,
    invalidLimit,
    invalidDateRange,
    invalidBundleIdentifiers,
    invalidCursor,
    cursorOrderMismatch,
    invalidText,  // a search text of no characters or more than 500, or of no term
  };

  explicit VocoraMCPHistoryError(Case c, std::string field = {}) : case_(c), field_(std::move(field)) {}
  static VocoraMCPHistoryError invalidDateIn(std::string field) {
    return VocoraMCPHistoryError(invalidDate, std::move(field));
  }
  Case value() const noexcept { return case_; }
  const std::string& field() const noexcept { return field_; }
  const char* what() const noexcept override;
  friend bool operator==(const VocoraMCPHistoryError& a, const VocoraMCPHistoryError& b) noexcept {
    return a.case_ == b.case_ && a.field_ == b.field_;
  }

 private:
  Case case_;
  std::string field_;
};

// An access refusal: a snake-case code and an English sentence, both shown to the agent and audited.
class VocoraMCPAccessDeniedError : public std::exception {
 public:
  VocoraMCPAccessDeniedError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}

  static VocoraMCPAccessDeniedError accessDisabled();
  static VocoraMCPAccessDeniedError invalidCredentials();
  static VocoraMCPAccessDeniedError authorizationUnavailable();

  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  friend bool operator==(const VocoraMCPAccessDeniedError& a, const VocoraMCPAccessDeniedError& b) noexcept {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  std::string code_;
  std::string message_;
};

// Something other than a real folder or a regular file (a symbolic link, a FIFO, a folder where a
// day file should be) in the place of the access root, its audit folder or a day file that the
// audit summary had to read. A VocoraMCPStorageError::invalidPrivatePath that names the entry.
class VocoraMCPAuditEntryError : public VocoraMCPStorageError {
 public:
  explicit VocoraMCPAuditEntryError(std::filesystem::path entry);
  const std::filesystem::path& entry() const noexcept { return entry_; }
  // "invalidPrivatePath: " and the entry's path.
  const char* what() const noexcept override { return message_.c_str(); }
  // The sentence for people, naming the entry and what to do.
  const char* description() const noexcept override { return description_.c_str(); }

 private:
  std::filesystem::path entry_;
  std::string message_;
  std::string description_;
};

// The environment names no per-user data folder by the platform's rule (VocoraMCPPaths::defaults):
// no absolute HOME, and on Linux no absolute XDG_DATA_HOME either.
class VocoraMCPPathsError : public std::exception {
 public:
  // The same sentence as description().
  const char* what() const noexcept override;
  // The sentence for people, naming the variables this platform looks at.
  const char* description() const noexcept;
};

// The one place where an errno value becomes an error: a std::system_error in the generic category,
// whose code is `err`, or EIO when the platform does not know `err`. `call` names the failing call.
std::system_error PosixError(int err, std::string_view call);

// Throws PosixError(errno, call).
[[noreturn]] void ThrowPosixError(std::string_view call);

// The sentence for people of a failed system call from PosixError, naming the call and the system's
// description of its errno: "The system call open failed: Permission denied." Throws
// std::bad_alloc.
std::string systemErrorSentence(const std::system_error& error);

}  // namespace vocora
