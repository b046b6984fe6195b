// The access root and the audit directory swapped for links to an outside folder, and back, in a
// tight loop while audit lines are appended and access.json is changed beside it. A fixed amount of
// work, so the run is bounded. Writes may fail while a link is in place, but none may land outside,
// and every append that succeeded is a line of the real day file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/ExchangeEntries.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kAppends = 3000;
constexpr int kChanges = 300;

TEST(LinkSwapRaceTest, FoldersSwappedForLinksInATightLoopNeverTakeAWrite) {
  testing::DataHome home;
  const fs::path root = home.paths().accessRoot;
  const fs::path audit = root / "audit";
  const testing::TempDir elsewhere;
  const fs::path outside = elsewhere / "outside";
  fs::create_directories(outside);
  fs::permissions(outside, fs::perms(0755));

  const VocoraMCPAuditLog log(root);
  const VocoraMCPAuthorizationStore store(root);
  const double instant = *parseTimestamp("2025-03-01T08:00:00Z");
  const VocoraMCPAuditEvent event{"race", "server_start", instant, "allowed", std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  store.setEnabled(true);
  log.append(event);
  const fs::path rootLink = root.string() + ".link";
  const fs::path auditLink = audit.string() + ".link";
  fs::create_directory_symlink(outside, rootLink);
  fs::create_directory_symlink(outside, auditLink);

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  // Each swap is undone by the next, so the tree is whole whenever the loop stops.
  std::thread swapper([&] {
    while (!stop) {
      for (const auto& [entry, link] : {std::pair{root, rootLink}, std::pair{audit, auditLink}}) {
        if (testing::exchangeEntries(entry, link) == 0) {
          ++swaps;
          while (testing::exchangeEntries(entry, link) != 0) {
          }
        }
      }
    }
  });

  int appended = 0, refusedAppends = 0, changed = 0, refusedChanges = 0;
  std::set<std::string> errors;
  std::thread changer([&] {
    for (int i = 0; i < kChanges; ++i) {
      const std::string outcome = testing::thrownBy([&] { store.setEnabled(i % 2 == 0); });
      (outcome == "nothing" ? changed : refusedChanges) += 1;
      if (outcome != "nothing") errors.insert("change: " + outcome);
    }
  });
  std::set<std::string> appendErrors;
  for (int i = 0; i < kAppends; ++i) {
    const std::string outcome = testing::thrownBy([&] { log.append(event); });
    (outcome == "nothing" ? appended : refusedAppends) += 1;
    if (outcome != "nothing") appendErrors.insert("append: " + outcome);
  }
  changer.join();
  stop = true;
  swapper.join();
  errors.insert(appendErrors.begin(), appendErrors.end());

  const std::set<std::string> leaked = testing::entryNames(outside);
  std::cout << "link swaps: " << swaps << " swaps; " << appended << " of " << kAppends << " appends and " << changed
            << " of " << kChanges << " changes succeeded; " << leaked.size() << " entries written outside; refusals:";
  for (const std::string& error : errors) std::cout << " " << error;
  std::cout << "\n";
  EXPECT_EQ(leaked, std::set<std::string>());
  EXPECT_EQ(testing::permissionsOf(outside), 0755);
  EXPECT_EQ(home.auditLines().size(), static_cast<std::size_t>(1 + appended));
  EXPECT_EQ(json::parse(testing::readFile(root / "access.json"))["schemaVersion"], 1);
  // A refusal is the one a link in a private folder's place gives.
  for (const std::string& error : errors) EXPECT_TRUE(error.ends_with("storage:invalidPrivatePath")) << error;
  // Changes take longer than appends and mostly meet a link; every step of theirs is tried
  // deterministically by the storage tests, so only the appends must have got through here.
  EXPECT_GT(swaps, 0);
  EXPECT_GT(appended, 0);
}

}  // namespace
}  // namespace vocora
