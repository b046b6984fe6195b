#include "VocoraMCPKit/common/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vocora {
namespace {

TEST(PosixError, CarriesTheErrnoOrEioForAnUnknownCode) {
  EXPECT_EQ(PosixError(ENOENT, "open").code(), std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(PosixError(ELOOP, "open").code().value(), ELOOP);
  EXPECT_EQ(PosixError(4242, "open").code().value(), EIO);
  EXPECT_EQ(PosixError(0, "open").code().value(), EIO);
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
