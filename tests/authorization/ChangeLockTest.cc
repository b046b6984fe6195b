// The lock that serialises changes of access.json across processes: held from the read to the
// rename, never taken by readers, released by a killed process, and used to sweep away the
// temporary files such a process left.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "tests/testing/AccessFixture.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::entryNames;
using testing::readFile;
using testing::thrownBy;

class ChangeLockTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root = tmp / "MCP" / "v1";
  fs::path stateFile = root / "access.json";
  fs::path lockFile = root / ".access.lock";
  VocoraMCPAuthorizationStore store{root};

  // Whether someone holds the lock: a second open of the lock file cannot take it.
  bool lockIsHeld() const {
    const FileDescriptor probe(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe.valid()) return false;
    return ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  // The names in the access root that are temporary files of a replacement of access.json.
  std::set<std::string> temporaryFiles() const {
    std::set<std::string> found;
    for (const std::string& name : entryNames(root)) {
      if (name.starts_with(".access.json.")) found.insert(name);
    }
    return found;
  }
};

TEST_F(ChangeLockTest, ChangesHoldTheLockFromReadToRename) {
  store.setEnabled(true);
  const Uuid first = store.createAuthorization("First", std::nullopt, std::nullopt).clientId;
  const Uuid second = store.createAuthorization("Second", std::nullopt, std::nullopt).clientId;
  std::vector<std::string> seen;
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> expected;
  } cases[] = {
      {"setEnabled", [&] { store.setEnabled(true); }, {"read, locked", "rename, locked"}},
      {"createAuthorization", [&] { store.createAuthorization("Third", std::nullopt, std::nullopt); },
       {"read, locked", "rename, locked"}},
      {"revokeAuthorization", [&] { store.revokeAuthorization(first); }, {"read, locked", "rename, locked"}},
      {"revoking again writes nothing", [&] { store.revokeAuthorization(first); }, {"read, locked"}},
      {"discardAuthorization", [&] { store.discardAuthorization(second); }, {"read, locked", "rename, locked"}},
      {"reissueAuthorization, installing in between",
       [&] {
         store.reissueAuthorization("Fourth", "codex", std::nullopt, [&](const auto&) {
           seen.push_back(std::string("install") + (lockIsHeld() ? ", locked" : ", unlocked"));
         });
       },
       {"read, locked", "install, locked", "rename, locked"}},
      {"revokeIntegrationAuthorization, uninstalling in between",
       [&] {
         store.revokeIntegrationAuthorization("codex", [&](const auto&) {
           seen.push_back(std::string("uninstall") + (lockIsHeld() ? ", locked" : ", unlocked"));
         });
       },
       {"read, locked", "uninstall, locked", "rename, locked"}},
      {"revokeIntegrationAuthorization with none active",
       [&] {
         store.revokeIntegrationAuthorization("codex", [&](const auto&) {
           seen.push_back(std::string("uninstall") + (lockIsHeld() ? ", locked" : ", unlocked"));
         });
       },
       {"read, locked", "uninstall, locked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    {
      const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char* name) {
        const char* held = lockIsHeld() ? ", locked" : ", unlocked";
        if (call == fs_seam::Call::open && name != nullptr && std::strcmp(name, "access.json") == 0) {
          seen.push_back(std::string("read") + held);
        }
        if (call == fs_seam::Call::renameat) seen.push_back(std::string("rename") + held);
        return 0;
      });
      c.change();
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_FALSE(lockIsHeld());
  }
}

// Verification and listing never wait for a change: with the lock held elsewhere they still
// answer, and a change, which does need it, is the only one that asks.
TEST_F(ChangeLockTest, ReadersTakeNoLock) {
  store.setEnabled(true);
  const VocoraMCPCreatedAuthorization created = store.createAuthorization("Reader", std::nullopt, std::nullopt);
  const FileDescriptor holder(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

  int lockRequests = 0;
  // A lock request fails at once instead of waiting for the holder above.
  const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char*) {
    if (call != fs_seam::Call::flock) return 0;
    ++lockRequests;
    return EWOULDBLOCK;
  });
  EXPECT_TRUE(store.isEnabled());
  EXPECT_EQ(store.listAuthorizations().size(), 1u);
  EXPECT_EQ(store.requireAuthorized(created.clientId.upperText(), created.token).clientId, created.clientId);
  EXPECT_EQ(lockRequests, 0);

  EXPECT_EQ(thrownBy([&] { store.setEnabled(false); }), "errno:EAGAIN");
  EXPECT_EQ(lockRequests, 1);
  EXPECT_TRUE(store.isEnabled());  // the change that could not lock wrote nothing
}

// Temporary files of earlier changes, planted as a crashed process leaves them or left by a process
// killed between writing its temporary file and renaming it, are removed by the next change, and
// only they: readers remove nothing, and other names stay.
TEST_F(ChangeLockTest, NextChangeRemovesTemporaryFilesOfKilledChanges) {
  store.setEnabled(true);
  fs::create_directory(root / ".access.json.folder");  // not a file: left alone

  // Killed with the lock held and its temporary file complete, just before the rename.
  const pid_t child = testing::forkChild([&] {
    const fs_seam::ScopedHook hook([](fs_seam::Call call, int, const char*) {
      if (call == fs_seam::Call::renameat) ::kill(::getpid(), SIGKILL);
      return 0;
    });
    VocoraMCPAuthorizationStore(root).createAuthorization("Killed", std::nullopt, std::nullopt);
    return 0;
  });
  EXPECT_EQ(testing::waitForChild(child), -1);  // did not exit: killed
  EXPECT_EQ(temporaryFiles().size(), 2u);        // its own, and the folder

  const std::set<std::string> planted = {".access.json.Ab3xYz", ".access.json.q"};
  for (const std::string& name : planted) testing::writeFile(root / name, "{\"partial\":");
  const std::set<std::string> others = {".access.jsonX", "access.json.bak", ".other"};
  for (const std::string& name : others) testing::writeFile(root / name, "keep");

  EXPECT_TRUE(store.listAuthorizations().empty());  // the killed change never happened
  EXPECT_EQ(temporaryFiles().size(), planted.size() + 2);  // readers remove nothing

  store.createAuthorization("Next", std::nullopt, std::nullopt);
  EXPECT_EQ(temporaryFiles(), std::set<std::string>{".access.json.folder"});
  for (const std::string& name : others) EXPECT_EQ(readFile(root / name), "keep") << name;
  EXPECT_EQ(store.listAuthorizations().size(), 1u);
  EXPECT_EQ(json::parse(readFile(stateFile))["authorizations"][0]["displayName"], "Next");
}

}  // namespace
}  // namespace vocora
