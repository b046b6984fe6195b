// A private folder, or a file in it, swapped for a symbolic link to a folder outside the data home,
// at every step of a write: before each file-system call the operation makes, in turn, the swap is
// fired through the kit's file-system seam. Whatever the step, nothing is written, renamed or
// re-moded outside, and the operation either does its work in the real folder or fails cleanly.
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/storage/PrivateStorage.h"
#include "tests/testing/AccessFixture.h"
#include "tests/testing/ExchangeEntries.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::entryNames;
using testing::permissionsOf;
using testing::readFile;
using testing::thrownBy;

class LinkSwapTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path root = home / "MCP" / "v1";
  fs::path audit = root / "audit";
  fs::path stateFile = root / "access.json";
  fs::path dayFile = audit / "2025-03-01.ndjson";
  fs::path outside = tmp / "outside";
  fs::path victim = outside / "victim";

  // A data home with access.json and a day file, an outside folder of mode 0755 holding one file
  // of mode 0644, and beside each swappable entry a link to the outside (for a folder) or to the
  // outside file (for a file).
  void reset() {
    fs::remove_all(home);
    fs::remove_all(outside);
    fs::create_directories(outside);
    testing::writeFile(victim, "victim\n");
    fs::permissions(outside, fs::perms(0755));
    fs::permissions(victim, fs::perms(0644));
    testing::writeAccessState(root, testing::makeAccessState(true, json::array({testing::makeAccessRecord(1)})));
    testing::writeFile(dayFile, "old\n");
    fs::permissions(root, fs::perms(0700));
    fs::permissions(audit, fs::perms(0700));
    fs::create_directory_symlink(outside, linkFor(root));
    fs::create_directory_symlink(outside, linkFor(audit));
    fs::create_symlink(victim, linkFor(stateFile));
    fs::create_symlink(victim, linkFor(dayFile));
  }

  static fs::path linkFor(const fs::path& entry) { return entry.string() + ".link"; }

  // Nothing outside was created, written or given another mode.
  void expectOutsideUntouched() {
    EXPECT_EQ(entryNames(outside), std::set<std::string>{"victim"});
    EXPECT_EQ(readFile(victim), "victim\n");
    EXPECT_EQ(permissionsOf(outside), 0755);
    EXPECT_EQ(permissionsOf(victim), 0644);
  }
};

TEST_F(LinkSwapTest, SwapBeforeAnyStepNeverRedirectsAWrite) {
  const double instant = *parseTimestamp("2025-03-01T08:00:00Z");
  const VocoraMCPAuditEvent event{"client", "server_start", instant, "allowed", std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const Uuid recordOne = *Uuid::parse(testing::accessClientId(1));

  const struct {
    const char* name;
    fs::path entry;
  } swaps[] = {
      {"access root", root},
      {"audit directory", audit},
      {"access.json", stateFile},
      {"day file", dayFile},
  };
  const struct {
    const char* name;
    std::function<void()> run;
    // An append is given the audit directory alone: the access root above it is taken as it is
    // (the audit log judges the access root itself).
    bool judgesTheAccessRoot = true;
  } operations[] = {
      {"setEnabled", [&] { VocoraMCPAuthorizationStore(root).setEnabled(false); }},
      {"createAuthorization", [&] { VocoraMCPAuthorizationStore(root).createAuthorization("New", "new", std::nullopt); }},
      {"revokeAuthorization", [&] { VocoraMCPAuthorizationStore(root).revokeAuthorization(recordOne); }},
      {"discardAuthorization", [&] { VocoraMCPAuthorizationStore(root).discardAuthorization(recordOne); }},
      {"audit append", [&] { VocoraMCPAuditLog(root).append(event); }},
      {"ensurePrivateDirectory", [&] { ensurePrivateDirectory(root); }},
      {"writePrivateFile", [&] { writePrivateFile("{}", root, stateFile); }},
      {"appendLine",
       [&] { PrivateDirectory::ensure(audit).appendLine(dayFile.filename().string(), "line"); },
       false},
  };
  // A swap either lets the operation finish in the real folder or makes it fail as one of these.
  const std::set<std::string> cleanOutcomes = {"nothing", "storage:invalidPrivatePath", "errno:ELOOP"};

  for (const auto& swap : swaps) {
    for (const auto& operation : operations) {
      if (!operation.judgesTheAccessRoot && swap.entry == root) continue;
      SCOPED_TRACE(std::string(operation.name) + " with the " + swap.name + " swapped");
      int position = 1;
      for (;; ++position) {
        SCOPED_TRACE("before call " + std::to_string(position));
        reset();
        int calls = 0;
        int swapError = -1;
        std::string outcome;
        {
          const fs_seam::ScopedHook hook([&](fs_seam::Call, int, const char*) {
            if (++calls == position) swapError = testing::exchangeEntries(swap.entry, linkFor(swap.entry));
            return 0;
          });
          outcome = thrownBy(operation.run);
        }
        if (calls < position) break;  // the operation is done before this step: every step was tried
        ASSERT_EQ(swapError, 0);
        EXPECT_TRUE(cleanOutcomes.contains(outcome)) << outcome;
        expectOutsideUntouched();
      }
      // Every file-system step of the operation goes through the kit's layer, so each had its swap.
      EXPECT_GE(position, 4);
    }
  }
}

// The same for a link in place before the operation starts: refused, nothing written through it.
TEST_F(LinkSwapTest, FolderAlreadyALinkIsRefused) {
  const double instant = *parseTimestamp("2025-03-01T08:00:00Z");
  const VocoraMCPAuditEvent event{"client", "server_start", instant, "allowed", std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (const fs::path& folder : {root, audit}) {
    SCOPED_TRACE(folder.filename());
    reset();
    ASSERT_EQ(testing::exchangeEntries(folder, linkFor(folder)), 0);
    EXPECT_EQ(thrownBy([&] { VocoraMCPAuditLog(root).append(event); }), "storage:invalidPrivatePath");
    if (folder == root) {
      EXPECT_EQ(thrownBy([&] { VocoraMCPAuthorizationStore(root).setEnabled(false); }), "storage:invalidPrivatePath");
    }
    expectOutsideUntouched();
  }
}

}  // namespace
}  // namespace vocora
