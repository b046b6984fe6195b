// Checking presented credentials against access.json.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "tests/testing/AccessFixture.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::accessClientId;
using testing::accessToken;
using testing::makeAccessRecord;
using testing::makeAccessState;
using testing::thrownBy;
using testing::writeAccessState;

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Record 1 is active, record 2 revoked; neither has anything to do with record 99.
class VerificationTest : public ::testing::Test {
 protected:
  void writeState(bool enabled) {
    json revoked = makeAccessRecord(2);
    revoked["revokedAt"] = "2025-03-02T00:00:00.000Z";
    writeAccessState(root, makeAccessState(enabled, {makeAccessRecord(1), revoked}));
  }
  std::string outcome(std::string_view clientId, std::string_view token) {
    return thrownBy([&] { store.requireAuthorized(clientId, token); });
  }

  testing::TempDir tmp;
  fs::path root = tmp / "MCP" / "v1";
  VocoraMCPAuthorizationStore store{root};
};

TEST_F(VerificationTest, RefusalsInStepOrder) {
  writeState(true);
  const std::string active = accessClientId(1);
  const std::string unknown = accessClientId(99);
  const std::string token = accessToken(1);
  const struct {
    const char* name;
    std::string clientId;
    std::string token;
    const char* expected;
  } cases[] = {
      {"correct pair", active, token, "nothing"},
      {"identifier in lower case", "00000000-0000-4000-8000-000000000001", token, "nothing"},
      {"identifier with braces", "{" + active + "}", token, "denied:invalid_credentials"},
      {"identifier without hyphens", "00000000000040008000000000000001", token, "denied:invalid_credentials"},
      {"identifier with a blank", " " + active, token, "denied:invalid_credentials"},
      {"empty identifier", "", token, "denied:invalid_credentials"},
      {"31-character token, unknown identifier", unknown, std::string(31, 't'), "denied:invalid_credentials"},
      {"32-character token, unknown identifier", unknown, std::string(32, 't'), "denied:authorization_unavailable"},
      {"256-character token, unknown identifier", unknown, std::string(256, 't'),
       "denied:authorization_unavailable"},
      {"257-character token, unknown identifier", unknown, std::string(257, 't'), "denied:invalid_credentials"},
      // Characters are grapheme clusters, not bytes or code points.
      {"32 clusters of 3 bytes", unknown, repeated("e\u0301", 32), "denied:authorization_unavailable"},
      {"31 clusters of 3 bytes", unknown, repeated("e\u0301", 31), "denied:invalid_credentials"},
      {"256 clusters of 3 bytes", unknown, repeated("e\u0301", 256), "denied:authorization_unavailable"},
      {"unknown identifier", unknown, token, "denied:authorization_unavailable"},
      {"revoked, with its own token", accessClientId(2), accessToken(2), "denied:authorization_unavailable"},
      {"token with trailing blank", active, token + " ", "denied:invalid_credentials"},
      {"token with trailing line feed", active, token + "\n", "denied:invalid_credentials"},
      {"another credential's token", active, accessToken(2), "denied:invalid_credentials"},
      {"token's hash instead of the token", active, sha256Hex(token), "denied:invalid_credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.clientId, c.token), c.expected);
  }
}

TEST_F(VerificationTest, AnswersTheMatchingRecord) {
  writeState(true);
  const VocoraMCPAuthorizationRecord record = store.requireAuthorized(accessClientId(1), accessToken(1));
  EXPECT_EQ(record.clientId.upperText(), accessClientId(1));
  EXPECT_EQ(record.displayName, "Client 1");
  EXPECT_EQ(record.tokenHash, sha256Hex(accessToken(1)));
}

TEST_F(VerificationTest, AccessOffRefusesEverythingWithoutLookingAtThePair) {
  for (bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "enabled false" : "no file");
    fs::remove_all(root);
    if (withFile) writeState(false);
    EXPECT_EQ(outcome("", ""), "denied:access_disabled");
    EXPECT_EQ(outcome(accessClientId(1), accessToken(1)), "denied:access_disabled");
    if (!withFile) {
      EXPECT_TRUE(fs::is_empty(tmp.path()));  // the missing file was not created
    }
  }
}

TEST_F(VerificationTest, RefusalsCarryTheirCodeAndMessage) {
  const struct {
    bool enabled;
    std::string clientId;
    const char* code;
    const char* message;
  } cases[] = {
      {false, accessClientId(1), "access_disabled", "Local Agent access is disabled."},
      {true, "x", "invalid_credentials", "Client credentials are invalid."},
      {true, accessClientId(99), "authorization_unavailable", "Authorization is unavailable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    writeState(c.enabled);
    try {
      store.requireAuthorized(c.clientId, accessToken(1));
      ADD_FAILURE() << "accepted";
    } catch (const VocoraMCPAccessDeniedError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(VerificationTest, BrokenStateIsAStorageErrorNotARefusal) {
  json state = makeAccessState(true, {makeAccessRecord(1), makeAccessRecord(1)});
  state["authorizations"][1]["clientId"] = "00000000-0000-4000-8000-000000000001";  // same, lower case
  state["authorizations"][1]["displayName"] = "Copy";
  writeAccessState(root, state);
  EXPECT_EQ(outcome(accessClientId(1), accessToken(1)), "storage:invalidAccessState");
  testing::writeFile(root / "access.json", "{\"enabled\": true");
  EXPECT_EQ(outcome("", ""), "storage:invalidAccessState");
}

// One process replaces access.json over and over (its size changing each time) while another
// verifies a credential in a loop: every verification must see a whole file.
TEST_F(VerificationTest, VerificationNeverSeesAPartlyWrittenFile) {
  store.setEnabled(true);
  const VocoraMCPCreatedAuthorization reader = store.createAuthorization("Reader", std::nullopt, std::nullopt);

  constexpr int kRounds = 12;
  constexpr int kCredentialsPerRound = 12;
  const pid_t writer = testing::forkChild([&] {
    VocoraMCPAuthorizationStore own(root);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<Uuid> issued;
      for (int i = 0; i < kCredentialsPerRound; ++i) {
        const std::string name = "Writer " + std::to_string(i) + " " + std::string(80, 'w');
        issued.push_back(own.createAuthorization(name, std::nullopt, std::nullopt).clientId);
      }
      for (const Uuid& id : issued) own.discardAuthorization(id);
    }
    return 0;
  });

  int verifications = 0;
  std::string firstFailure;
  int status = 0;
  // Verify until the writer has finished; its work is bounded, so this loop is too.
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    const std::string result = outcome(reader.clientId.upperText(), reader.token);
    if (result != "nothing" && firstFailure.empty()) firstFailure = result;
    ++verifications;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(firstFailure, "");
  EXPECT_GT(verifications, 0);
  EXPECT_EQ(store.listAuthorizations().size(), 1u);
}

}  // namespace
}  // namespace vocora
