// Issuing, listing, revoking and discarding credentials.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/authorization/StoreFixture.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readFile;
using testing::thrownBy;
using Id = std::optional<std::string>;

const double kNow = *parseTimestamp("2025-03-01T08:15:30.250Z");

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class IssuanceTest : public testing::StoreFixture {
 protected:
  IssuanceTest() : StoreFixture(kNow) {}

  // Back to a file with access on and no credentials.
  void reset() {
    fs::remove_all(root);
    store.setEnabled(true);
  }
  VocoraMCPCreatedAuthorization create(std::string_view name, Id integration = std::nullopt) {
    return store.createAuthorization(name, std::move(integration), std::nullopt);
  }
  json stateJson() { return json::parse(stateBytes()); }
};

TEST_F(IssuanceTest, IssuedTokenIsStoredOnlyAsItsHashAndVerifiesAtOnce) {
  const VocoraMCPCreatedAuthorization created = create("  Codex  ", "codex");
  EXPECT_EQ(created.displayName, "Codex");
  EXPECT_EQ(created.integrationIdentifier, "codex");
  EXPECT_EQ(created.scope, "transcripts.read.all");
  EXPECT_EQ(created.createdAt, kNow);
  EXPECT_EQ(created.clientId.bytes[6] >> 4, 4);  // a version-4 identifier
  EXPECT_EQ(created.token.size(), 43u);
  EXPECT_EQ(created.token.find_first_of("+/="), std::string::npos);

  const VocoraMCPAuthorizationRecord expected{created.clientId, "Codex", "codex", "transcripts.read.all",
                                              sha256Hex(created.token), std::nullopt, kNow, std::nullopt};
  EXPECT_EQ(store.listAuthorizations(), std::vector{expected});
  EXPECT_EQ(store.requireAuthorized(created.clientId.upperText(), created.token), expected);
  EXPECT_EQ(stateBytes().find(created.token), std::string::npos);
  const json record = stateJson()["authorizations"][0];
  EXPECT_FALSE(record.contains("helperExecutablePathHash"));
  EXPECT_FALSE(record.contains("revokedAt"));
}

TEST_F(IssuanceTest, DisplayNameIsTrimmedAndLimited) {
  const struct {
    const char* name;
    std::string displayName;
    std::optional<std::string> stored;  // nullopt: invalidClientName
  } cases[] = {
      {"blanks around", "  Codex  ", "Codex"},
      {"line breaks and wide blanks around", "\r\n\u3000Codex\u2028\u0085\u00A0", "Codex"},
      {"inner blanks kept", " Claude  Code ", "Claude  Code"},
      {"only blanks and line feeds", " \n \r\n\u2029 ", std::nullopt},
      {"empty", "", std::nullopt},
      {"100 after trimming", "  " + std::string(100, 'n') + "  ", std::string(100, 'n')},
      {"101", std::string(101, 'n'), std::nullopt},
      {"100 clusters of two code points", repeated("e\u0301", 100), repeated("e\u0301", 100)},
      {"101 clusters", repeated("e\u0301", 101), std::nullopt},
      {"not UTF-8", "Codex\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string before = stateBytes();
    if (c.stored) {
      EXPECT_EQ(create(c.displayName).displayName, *c.stored);
      EXPECT_EQ(stateJson()["authorizations"][0]["displayName"], *c.stored);
    } else {
      EXPECT_EQ(thrownBy([&] { create(c.displayName); }), "authorization:invalidClientName");
      EXPECT_EQ(stateBytes(), before);
    }
  }
}

TEST_F(IssuanceTest, IntegrationIdentifierRule) {
  const struct {
    std::string identifier;
    bool accepted;
  } cases[] = {
      {"codex", true},           {"my-agent-2", true},         {"a1", true},
      {"-", true},               {std::string(50, 'z'), true}, {std::string(51, 'z'), false},
      {"", false},               {"Codex", false},             {"codex_cli", false},
      {"codex ", false},         {" codex", false},            {"codé", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.identifier + "\"");
    reset();
    EXPECT_EQ(isValidIntegrationIdentifier(c.identifier), c.accepted);
    EXPECT_EQ(thrownBy([&] { create("Client", c.identifier); }),
              c.accepted ? "nothing" : "authorization:invalidIntegrationIdentifier");
  }
}

TEST_F(IssuanceTest, ActiveNamesConflictIgnoringCaseAndDiacritics) {
  const struct {
    const char* existing;
    const char* candidate;
    bool conflicts;
  } cases[] = {
      {"Codex", "codex", true},
      {"Codex", "CODEX", true},
      {"Codex", "  codex\n", true},     // compared after trimming
      {"Café", "cafe", true},
      {"cafe", "CAFÉ", true},
      {"Café", "Cafe\u0301", true},     // decomposed é
      {"Naïve Agent", "naive agent", true},
      {"Codex", "Codex 2", false},
      {"Codex", "Codec", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.existing) + " / " + c.candidate);
    reset();
    create(c.existing);
    EXPECT_EQ(thrownBy([&] { create(c.candidate); }),
              c.conflicts ? "authorization:activeClientNameExists" : "nothing");
  }
}

TEST_F(IssuanceTest, RulesApplyInOrderAndRejectionsWriteNothing) {
  const struct {
    const char* displayName;
    Id integration;
    const char* expected;
  } cases[] = {
      {"   ", "Bad_Id", "authorization:invalidClientName"},
      {"CODEX", "Bad_Id", "authorization:invalidIntegrationIdentifier"},
      {"CODEX", "codex", "authorization:activeIntegrationExists"},
      {"Claude", "codex", "authorization:activeIntegrationExists"},
      {"CODEX", "claude", "authorization:activeClientNameExists"},
      {"CODEX", std::nullopt, "authorization:activeClientNameExists"},
      {"Claude", std::nullopt, "nothing"},  // no identifier never conflicts with one
      {"Claude", "claude", "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.displayName) + " / " + c.integration.value_or("(none)"));
    reset();
    create("Codex", "codex");
    const std::string before = stateBytes();
    EXPECT_EQ(thrownBy([&] { create(c.displayName, c.integration); }), c.expected);
    if (std::string_view(c.expected) != "nothing") {
      EXPECT_EQ(stateBytes(), before);
    }
  }
}

TEST_F(IssuanceTest, RevokedCredentialsBlockNeitherNameNorIntegration) {
  const auto first = create("Codex", "codex");
  store.revokeAuthorization(first.clientId);
  const auto second = create("codex", "codex");
  EXPECT_EQ(thrownBy([&] { create("Other", "codex"); }), "authorization:activeIntegrationExists");
  store.discardAuthorization(second.clientId);
  EXPECT_EQ(thrownBy([&] { create("CODEX", "codex"); }), "nothing");
  EXPECT_EQ(store.listAuthorizations().size(), 2u);
}

TEST_F(IssuanceTest, RefusedIssuanceWritesNothing) {
  create("Codex");
  const std::string enabledBytes = stateBytes();

  randomFails = true;
  EXPECT_EQ(thrownBy([&] { create("Claude"); }), "authorization:randomGenerationFailed");
  EXPECT_EQ(stateBytes(), enabledBytes);
  randomFails = false;

  store.setEnabled(false);
  const std::string disabledBytes = stateBytes();
  EXPECT_EQ(thrownBy([&] { create("Claude"); }), "denied:access_disabled");
  EXPECT_EQ(stateBytes(), disabledBytes);

  fs::remove_all(tmp / "MCP");
  EXPECT_EQ(thrownBy([&] { create("Claude"); }), "denied:access_disabled");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(IssuanceTest, SwitchingAccessOffKeepsCredentialsForLater) {
  const auto created = create("Codex");
  store.setEnabled(false);
  EXPECT_EQ(thrownBy([&] { store.requireAuthorized(created.clientId.upperText(), created.token); }),
            "denied:access_disabled");
  EXPECT_EQ(store.listAuthorizations().size(), 1u);
  store.setEnabled(true);
  EXPECT_EQ(store.requireAuthorized(created.clientId.upperText(), created.token).clientId, created.clientId);
}

TEST_F(IssuanceTest, HelperPathHashFollowsLinksAndStandardises) {
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  const fs::path helper = bin / "VocoraMCP";
  testing::writeFile(helper, "#!/bin/sh\n");
  fs::create_directory_symlink(bin, tmp / "linked-bin");
  fs::create_symlink(helper, tmp / "helper-link");
  const std::string expected = sha256Hex(fs::canonical(helper).string());
  const std::string expectedMissing = sha256Hex((fs::canonical(bin) / "missing" / "VocoraMCP").string());

  const fs::path previous = fs::current_path();
  fs::current_path(tmp.path());
  const struct {
    fs::path path;
    const std::string& hash;
  } cases[] = {
      {helper, expected},
      {tmp / "helper-link", expected},
      {tmp / "linked-bin" / "VocoraMCP", expected},
      {tmp / "bin" / "." / "VocoraMCP", expected},
      {tmp / "missing" / ".." / "bin" / "VocoraMCP", expected},  // ".." folded before resolving
      {tmp.path().string() + "//bin/VocoraMCP", expected},
      {"bin/VocoraMCP", expected},  // relative to the current directory
      {"./helper-link", expected},
      {tmp / "linked-bin" / "missing" / "VocoraMCP", expectedMissing},
      {tmp / "linked-bin" / "missing" / "VocoraMCP/", expectedMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VocoraMCPAuthorizationStore::helperExecutablePathHash(c.path), c.hash);
  }

  const auto created = store.createAuthorization("Codex", std::nullopt, fs::path("helper-link"));
  fs::current_path(previous);
  EXPECT_EQ(stateJson()["authorizations"][0]["helperExecutablePathHash"], expected);
  EXPECT_EQ(store.listAuthorizations()[0].helperExecutablePathHash, expected);
}

TEST_F(IssuanceTest, RevokingTwiceLeavesTheFileByteForByte) {
  const auto created = create("Codex");
  now = kNow + 60;
  store.revokeAuthorization(created.clientId);
  const std::string afterFirst = stateBytes();
  EXPECT_EQ(stateJson()["authorizations"][0]["revokedAt"], "2025-03-01T08:16:30.250Z");

  now = kNow + 3600;
  store.revokeAuthorization(created.clientId);
  EXPECT_EQ(stateBytes(), afterFirst);
  EXPECT_EQ(thrownBy([&] { store.requireAuthorized(created.clientId.upperText(), created.token); }),
            "denied:authorization_unavailable");
}

TEST_F(IssuanceTest, RevocationIsNeverDatedBeforeIssuance) {
  const auto created = create("Codex");
  now = kNow - 86400;  // the clock went back
  store.revokeAuthorization(created.clientId);
  EXPECT_EQ(store.listAuthorizations()[0].revokedAt, kNow);
}

TEST_F(IssuanceTest, UnknownIdentifierIsNotFound) {
  create("Codex");
  const std::string before = stateBytes();
  const Uuid unknown = Uuid::random();
  EXPECT_EQ(thrownBy([&] { store.revokeAuthorization(unknown); }), "authorization:authorizationNotFound");
  EXPECT_EQ(thrownBy([&] { store.discardAuthorization(unknown); }), "authorization:authorizationNotFound");
  EXPECT_EQ(stateBytes(), before);
}

TEST_F(IssuanceTest, DiscardRemovesOneRecordAndKeepsTheOthersInOrder) {
  const auto a = create("A");
  const auto b = create("B");
  const auto c = create("C");
  store.revokeAuthorization(c.clientId);
  store.discardAuthorization(b.clientId);
  const json records = stateJson()["authorizations"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["clientId"], a.clientId.upperText());
  EXPECT_EQ(records[1]["clientId"], c.clientId.upperText());

  store.discardAuthorization(c.clientId);  // revoked ones too
  store.discardAuthorization(a.clientId);
  EXPECT_EQ(stateBytes(), "{\n  \"authorizations\": [],\n  \"enabled\": true,\n  \"schemaVersion\": 1\n}");
  EXPECT_TRUE(store.listAuthorizations().empty());
}

TEST_F(IssuanceTest, ListIsNewestFirstAndStableForEqualTimes) {
  const struct {
    const char* name;
    double at;
  } issued[] = {{"A", 10}, {"B", 30}, {"C", 20}, {"D", 20}, {"E", -5}};
  for (const auto& i : issued) {
    now = i.at;
    create(i.name);
  }
  std::vector<std::string> names;
  for (const auto& record : store.listAuthorizations()) names.push_back(record.displayName);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "D", "A", "E"}));
}

}  // namespace
}  // namespace vocora
