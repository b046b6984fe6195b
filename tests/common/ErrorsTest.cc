#include "VocoraMCPKit/common/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

namespace vocora {
namespace {

TEST(PosixError, CarriesTheErrnoOrEioForAnUnknownCode) {
  EXPECT_EQ(PosixError(ENOENT, "open").code(), std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(PosixError(ELOOP, "open").code().value(), ELOOP);
  EXPECT_EQ(PosixError(4242, "open").code().value(), EIO);
  EXPECT_EQ(PosixError(0, "open").code().value(), EIO);
}

// The sentence the C interface and the programs print for a failed system call.
TEST(PosixError, IsOneSentenceNamingTheCall) {
  const struct {
    std::system_error error;
    const char* sentence;
  } cases[] = {
      {PosixError(EACCES, "open"), "The system call open failed: Permission denied."},
      {PosixError(ENOTDIR, "mkdir"), "The system call mkdir failed: Not a directory."},
      {PosixError(4242, "renameat"), "The system call renameat failed: Input/output error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(systemErrorSentence(c.error), c.sentence);
  }
}

// Every case has a sentence of its own, distinct from the others and from the one for a value
// outside the enumeration: it starts with a capital letter and ends with a full stop.
TEST(KitErrors, EachCaseDescribesItselfInOneSentence) {
  std::vector<std::string> sentences = {
      VocoraMCPStorageError(static_cast<VocoraMCPStorageError::Case>(255)).description(),
      VocoraMCPAuthorizationError(static_cast<VocoraMCPAuthorizationError::Case>(255)).description()};
  for (const auto c : {VocoraMCPStorageError::invalidPrivatePath, VocoraMCPStorageError::invalidAccessState,
                       VocoraMCPStorageError::invalidTranscriptRoot}) {
    sentences.emplace_back(VocoraMCPStorageError(c).description());
  }
  for (const auto c : {VocoraMCPAuthorizationError::invalidClientName,
                       VocoraMCPAuthorizationError::invalidIntegrationIdentifier,
                       VocoraMCPAuthorizationError::activeIntegrationExists,
                       VocoraMCPAuthorizationError::activeClientNameExists,
                       VocoraMCPAuthorizationError::authorizationNotFound, VocoraMCPAuthorizationError::encodingFailed,
                       VocoraMCPAuthorizationError::randomGenerationFailed}) {
    sentences.emplace_back(VocoraMCPAuthorizationError(c).description());
  }
  sentences.emplace_back(VocoraMCPPathsError().description());
  sentences.emplace_back(VocoraMCPAuditEntryError("/data/audit").description());
  for (const std::string& sentence : sentences) {
    SCOPED_TRACE(sentence);
    ASSERT_GE(sentence.size(), 2u);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(sentence.front())));
    EXPECT_EQ(sentence.back(), '.');
    EXPECT_EQ(std::count(sentences.begin(), sentences.end(), sentence), 1);
  }
  EXPECT_EQ(sentences.back(),
            "Something other than a plain folder or file, such as a symbolic link, is at \"/data/audit\", so the audit "
            "log was not read; move it away and try again.");
}

TEST(AccessDenied, HasTheThreeFixedRefusals) {
  EXPECT_EQ(VocoraMCPAccessDeniedError::accessDisabled(),
            VocoraMCPAccessDeniedError("access_disabled", "Local Agent access is disabled."));
  EXPECT_EQ(VocoraMCPAccessDeniedError::invalidCredentials(),
            VocoraMCPAccessDeniedError("invalid_credentials", "Client credentials are invalid."));
  EXPECT_EQ(VocoraMCPAccessDeniedError::authorizationUnavailable(),
            VocoraMCPAccessDeniedError("authorization_unavailable", "Authorization is unavailable."));
}

}  // namespace
}  // namespace vocora
