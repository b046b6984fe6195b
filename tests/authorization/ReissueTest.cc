// Issuing a credential in place of an integration's active one: the earlier one revoked and the new
// one added in one write, the rules of issuing checked by the store itself, and the caller's
// install step run inside that change, before the write. Revoking an integration's active credential
// the same way, with the caller's uninstall step inside the change.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/common/FileSystem.h"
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

const double kNow = *parseTimestamp("2025-03-01T08:15:30.250Z");

class ReissueTest : public testing::StoreFixture {
 protected:
  ReissueTest() : StoreFixture(kNow) {}

  VocoraMCPReissuedAuthorization reissue(std::string_view name, const std::string& integration = "codex",
                                         const VocoraMCPAuthorizationStore::Install& install = nullptr) {
    return store.reissueAuthorization(name, integration, std::nullopt, install);
  }
  bool works(const VocoraMCPCreatedAuthorization& created) {
    return thrownBy([&] { store.requireAuthorized(created.clientId.upperText(), created.token); }) == "nothing";
  }
};

TEST_F(ReissueTest, RevokesTheEarlierAndIssuesTheNewInOneWrite) {
  const VocoraMCPReissuedAuthorization first = reissue("Codex");
  EXPECT_EQ(first.revokedClientId, std::nullopt);
  EXPECT_EQ(first.created.integrationIdentifier, "codex");
  EXPECT_TRUE(works(first.created));

  now = kNow + 60;
  int renames = 0;
  std::optional<VocoraMCPReissuedAuthorization> second;
  {
    const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char*) {
      if (call == fs_seam::Call::renameat) ++renames;
      return 0;
    });
    // The same name again: the credential that held it is the one being revoked.
    second = reissue("  codex ");
  }
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(second->revokedClientId, first.created.clientId);
  EXPECT_EQ(second->created.displayName, "codex");
  EXPECT_EQ(second->created.createdAt, kNow + 60);
  EXPECT_FALSE(works(first.created));
  EXPECT_TRUE(works(second->created));

  const auto records = store.listAuthorizations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].clientId, second->created.clientId);
  EXPECT_EQ(records[1].revokedAt, kNow + 60);
  // Another integration's credential is left alone.
  const auto other = store.createAuthorization("Claude", "claude-code", std::nullopt);
  EXPECT_EQ(reissue("Codex").revokedClientId, second->created.clientId);
  EXPECT_TRUE(works(other));
}

// The store's own rules decide, before anything is written or installed; the credential that is
// about to be revoked is the only one that does not count.
TEST_F(ReissueTest, RulesOfIssuingApplyAndRefusalsWriteNothing) {
  const auto earlier = reissue("Codex").created;
  store.createAuthorization("Laptop", std::nullopt, std::nullopt);
  const struct {
    const char* label;
    std::string name;
    std::string integration;
    std::function<void()> setUp;
    std::string expected;
  } cases[] = {
      {"blank name", " \n", "codex", [] {}, "authorization:invalidClientName"},
      {"name of another active credential", "LAPTOP", "codex", [] {}, "authorization:activeClientNameExists"},
      {"bad identifier", "Codex", "Codex_CLI", [] {}, "authorization:invalidIntegrationIdentifier"},
      {"empty identifier", "Codex", "", [] {}, "authorization:invalidIntegrationIdentifier"},
      {"random source fails", "Codex", "codex", [&] { randomFails = true; }, "authorization:randomGenerationFailed"},
      {"access off", "Codex", "codex", [&] { store.setEnabled(false); }, "denied:access_disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.setUp();
    const std::string before = stateBytes();
    bool installed = false;
    EXPECT_EQ(thrownBy([&] { reissue(c.name, c.integration, [&](const auto&) { installed = true; }); }), c.expected);
    EXPECT_FALSE(installed);
    EXPECT_EQ(stateBytes(), before);
    randomFails = false;
    store.setEnabled(true);
  }
  EXPECT_TRUE(works(earlier));

  fs::remove_all(tmp / "MCP");
  EXPECT_EQ(thrownBy([&] { reissue("Codex"); }), "denied:access_disabled");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The install step sees the new credential while the file still holds the earlier state; when it
// throws, or when the write after it fails, the earlier credential stays active and the new one
// never existed.
TEST_F(ReissueTest, InstallRunsInsideTheChangeBeforeTheWrite) {
  const auto earlier = reissue("Codex").created;
  const std::string before = stateBytes();

  std::optional<VocoraMCPReissuedAuthorization> seen;
  const auto done = reissue("Codex", "codex", [&](const VocoraMCPReissuedAuthorization& reissued) {
    seen = reissued;
    EXPECT_EQ(stateBytes(), before);
    EXPECT_EQ(reissued.revokedClientId, earlier.clientId);
  });
  EXPECT_EQ(seen, done);
  EXPECT_TRUE(works(done.created));

  const std::string current = stateBytes();
  EXPECT_EQ(thrownBy([&] { reissue("Codex", "codex", [](const auto&) { throw std::runtime_error("no room"); }); }),
            "other:no room");
  EXPECT_EQ(stateBytes(), current);

  int installs = 0;
  {
    const fs_seam::ScopedHook hook([](fs_seam::Call call, int, const char*) {
      return call == fs_seam::Call::renameat ? EIO : 0;
    });
    EXPECT_EQ(thrownBy([&] { reissue("Codex", "codex", [&](const auto&) { ++installs; }); }), "errno:EIO");
  }
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(stateBytes(), current);
  EXPECT_TRUE(works(done.created));
  EXPECT_EQ(json::parse(stateBytes())["authorizations"].size(), 2u);
}

// The uninstall step sees the credential active when the change runs, while the file still holds
// it active; it runs also when there is none to revoke (nothing is written then), and when it
// throws, or the write after it fails, the credential stays active.
TEST_F(ReissueTest, RevokingAnIntegrationRunsUninstallInsideTheChange) {
  const auto active = reissue("Codex").created;
  const auto other = store.createAuthorization("Claude", "claude-code", std::nullopt);
  now = kNow + 60;
  const std::string before = stateBytes();

  EXPECT_EQ(thrownBy([&] {
              store.revokeIntegrationAuthorization("codex", [](const auto&) { throw std::runtime_error("busy"); });
            }),
            "other:busy");
  {
    const fs_seam::ScopedHook hook([](fs_seam::Call call, int, const char*) {
      return call == fs_seam::Call::renameat ? EIO : 0;
    });
    EXPECT_EQ(thrownBy([&] { store.revokeIntegrationAuthorization("codex"); }), "errno:EIO");
  }
  EXPECT_EQ(stateBytes(), before);
  EXPECT_TRUE(works(active));

  std::vector<std::optional<VocoraMCPAuthorizationRecord>> seen;
  const auto record = [&](const std::optional<VocoraMCPAuthorizationRecord>& uninstalled) {
    seen.push_back(uninstalled);
    EXPECT_EQ(stateBytes(), before);
  };
  const std::optional<VocoraMCPAuthorizationRecord> revoked = store.revokeIntegrationAuthorization("codex", record);
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(revoked->clientId, active.clientId);
  EXPECT_TRUE(revoked->isActive());  // as it was
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], revoked);
  EXPECT_FALSE(works(active));
  EXPECT_TRUE(works(other));
  for (const VocoraMCPAuthorizationRecord& listed : store.listAuthorizations()) {
    EXPECT_EQ(listed.revokedAt, listed.clientId == active.clientId ? std::optional(kNow + 60) : std::nullopt);
  }

  const std::string after = stateBytes();
  seen.clear();
  EXPECT_EQ(store.revokeIntegrationAuthorization("codex", [&](const auto& none) { seen.push_back(none); }),
            std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::optional<VocoraMCPAuthorizationRecord>>{std::nullopt}));
  EXPECT_EQ(stateBytes(), after);

  // No access root: nothing to revoke, and nothing created.
  fs::remove_all(tmp / "MCP");
  seen.clear();
  EXPECT_EQ(store.revokeIntegrationAuthorization("codex", [&](const auto& none) { seen.push_back(none); }),
            std::nullopt);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vocora
