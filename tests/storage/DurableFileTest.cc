// The one whole-file replacement of the kit and the access command, as the file-system seam sees it.
#include "VocoraMCPKit/storage/DurableFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VocoraMCPKit/common/FileSystem.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using testing::entryNames;
using testing::permissionsOf;
using testing::readFile;

// Records what a replacement does to reach the drive, in order: "sync file", "rename", "renamed"
// (the caller's step after the rename), "sync folder" (a sync of the folder, by inode).
class DurableFileTest : public ::testing::Test {
 protected:
  DurableFileTest() : folder_(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

  bool replace(const std::string& bytes, const std::function<bool()>& beforeRename = nullptr) {
    return replaceFileAt(folder_.get(), "mcp.json", bytes, 0640, beforeRename, [this] { steps_.push_back("renamed"); });
  }

  testing::TempDir dir_;
  FileDescriptor folder_;
  std::vector<std::string> steps_;
  int failFolderSync_ = 0;  // an errno for the folder's sync, or 0
  std::function<void()> beforeLock_;  // runs before every flock
  std::function<int(fs_seam::Call)> fail_;  // an errno for a call, or 0

  fs_seam::ScopedHook recorder_{[this](fs_seam::Call call, int fd, const char*) {
    if (call == fs_seam::Call::flock && beforeLock_) beforeLock_();
    if (const int error = fail_ ? fail_(call) : 0) return error;
    if (call == fs_seam::Call::renameat) steps_.push_back("rename");
    if (call != fs_seam::Call::fsync) return 0;
    struct stat synced, folder;
    if (::fstat(fd, &synced) != 0 || ::stat(dir_.path().c_str(), &folder) != 0) return 0;
    const bool isFolder = synced.st_dev == folder.st_dev && synced.st_ino == folder.st_ino;
    steps_.push_back(isFolder ? "sync folder" : S_ISREG(synced.st_mode) ? "sync file" : "sync other");
    return isFolder ? failFolderSync_ : 0;
  }};
};

TEST_F(DurableFileTest, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
  for (const char* round : {"new file", "replaced file"}) {
    SCOPED_TRACE(round);
    steps_.clear();
    EXPECT_TRUE(replace(round));
    // The bytes, then the mode the file takes (0640 here, not the temporary file's 0600).
    EXPECT_EQ(steps_, (std::vector<std::string>{"sync file", "sync file", "rename", "renamed", "sync folder"}));
    EXPECT_EQ(readFile(dir_ / "mcp.json"), round);
    EXPECT_EQ(permissionsOf(dir_ / "mcp.json"), 0640);
    EXPECT_EQ(entryNames(dir_.path()), std::set<std::string>{"mcp.json"});
  }
}

// Refused just before the rename, or failing after it: the file is the old one or the new one,
// whole, and no temporary file stays.
TEST_F(DurableFileTest, EndsWithTheOldFileOrTheNewOne) {
  ASSERT_TRUE(replace("old"));
  steps_.clear();
  EXPECT_FALSE(replace("new", [] { return false; }));
  EXPECT_EQ(steps_, std::vector<std::string>{"sync file"});
  EXPECT_EQ(readFile(dir_ / "mcp.json"), "old");
  EXPECT_EQ(entryNames(dir_.path()), std::set<std::string>{"mcp.json"});

  // The rename happened: the caller learns that it may not last, not that it did not happen.
  failFolderSync_ = EIO;
  EXPECT_EQ(testing::thrownBy([&] { replace("new"); }), "errno:EIO");
  EXPECT_EQ(readFile(dir_ / "mcp.json"), "new");
  EXPECT_EQ(entryNames(dir_.path()), std::set<std::string>{"mcp.json"});
}

TEST_F(DurableFileTest, ReadsWhatIsThereWithoutFollowingALink) {
  testing::writeFile(dir_ / "file", "bytes");
  fs::permissions(dir_ / "file", fs::perms(0604));
  fs::create_symlink("file", dir_ / "link");
  fs::create_symlink("nowhere", dir_ / "dangling");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    FileContent::Kind kind;
  } cases[] = {
      {"file", FileContent::Kind::regular},          {"missing", FileContent::Kind::missing},
      {"link", FileContent::Kind::symbolicLink},     {"dangling", FileContent::Kind::symbolicLink},
      {"folder", FileContent::Kind::other},          {"fifo", FileContent::Kind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileContent content = readFileAt(folder_.get(), c.name);
    EXPECT_EQ(content.kind, c.kind);
    EXPECT_EQ(content.bytes, c.kind == FileContent::Kind::regular ? "bytes" : "");
    EXPECT_EQ(content.mode, c.kind == FileContent::Kind::regular ? 0604u : 0u);
  }
}

// Until it takes the target's place the temporary file is owner-only, whatever the target's mode:
// it may hold a token.
TEST_F(DurableFileTest, TheTemporaryFileIsOwnerOnlyUntilTheRename) {
  std::vector<fs::perms> seen;
  ASSERT_TRUE(replace("new", [&] {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
      seen.push_back(entry.status().permissions());
    }
    return true;
  }));
  EXPECT_EQ(seen, std::vector<fs::perms>{fs::perms(0600)});
  EXPECT_EQ(permissionsOf(dir_ / "mcp.json"), 0640);

  // Whatever the umask takes away, the file gets the mode asked for, owner-only included.
  const testing::ScopedUmask umask(0277);
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
    ASSERT_TRUE(replaceFileAt(folder_.get(), "mcp.json", "bytes", mode));
    EXPECT_EQ(permissionsOf(dir_ / "mcp.json"), mode);
  }
}

// A process killed between creating its temporary file and the rename leaves it; the next writer
// clears it away, and only it: not a file of another name, not a folder, and not the temporary file
// of a replacement still under way (which holds it locked).
TEST_F(DurableFileTest, AbandonedTemporaryFilesAreRemovedAndOnesInUseKept) {
  const std::string prefix = temporaryFilePrefix("mcp.json");
  EXPECT_EQ(prefix, ".mcp.json.vocora-");
  for (const std::string& name : {prefix + "AbCd1234", prefix + "InUse000", prefix, std::string(".mcp.json.swp"),
                                  std::string("mcp.json")}) {
    testing::writeFile(dir_ / name, "x");
  }
  fs::create_directory(dir_ / (prefix + "folder"));
  fs::create_symlink("mcp.json", dir_ / (prefix + "link"));
  const FileDescriptor inUse(::open((dir_ / (prefix + "InUse000")).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(inUse.get(), LOCK_EX), 0);
  removeAbandonedTemporaryFiles(folder_.get(), prefix);
  EXPECT_EQ(entryNames(dir_.path()), (std::set<std::string>{prefix, prefix + "InUse000", ".mcp.json.swp", "mcp.json",
                                                            prefix + "folder"}));
  EXPECT_EQ(readFile(dir_ / "mcp.json"), "x");
}

// A temporary file whose making fails once it exists (its mode, its lock or its status refused)
// is removed before the failure is told, and the target stays as it was.
TEST_F(DurableFileTest, ATemporaryFileIsRemovedWhenMakingItFails) {
  ASSERT_TRUE(replace("old"));
  const struct {
    const char* label;
    fs_seam::Call call;
    int error;
  } cases[] = {
      {"its mode refused", fs_seam::Call::fchmod, EPERM},
      {"its lock failing", fs_seam::Call::flock, EIO},
      {"its status failing", fs_seam::Call::fstat, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int calls = 0;
    fail_ = [&](fs_seam::Call call) { return call == c.call && calls++ == 0 ? c.error : 0; };
    EXPECT_EQ(testing::thrownBy([&] { replace("new"); }), std::string("errno:") + (c.error == EPERM ? "EPERM" : "EIO"));
    fail_ = nullptr;
    EXPECT_EQ(readFile(dir_ / "mcp.json"), "old");
    EXPECT_EQ(entryNames(dir_.path()), std::set<std::string>{"mcp.json"});
  }
}

// On a file system that cannot lock (flock answering ENOLCK, as a network file system without its
// lock service does, or EOPNOTSUPP) the file is still replaced, through an owner-only temporary
// file; a sweep there cannot lock either, so it takes no such file for abandoned.
TEST_F(DurableFileTest, AFileSystemThatCannotLockStillGetsItsFile) {
  for (const int error : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    fail_ = [&](fs_seam::Call call) { return call == fs_seam::Call::flock ? error : 0; };
    std::vector<fs::perms> seen;
    EXPECT_TRUE(replace("new " + std::to_string(error), [&] {
      for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
        if (entry.path().filename() != "mcp.json") seen.push_back(entry.status().permissions());
      }
      return true;
    }));
    EXPECT_EQ(seen, std::vector<fs::perms>{fs::perms(0600)});
    EXPECT_EQ(readFile(dir_ / "mcp.json"), "new " + std::to_string(error));
    EXPECT_EQ(permissionsOf(dir_ / "mcp.json"), 0640);
    EXPECT_EQ(entryNames(dir_.path()), std::set<std::string>{"mcp.json"});

    const std::string copy = temporaryFilePrefix("mcp.json") + "Abandon0";
    testing::writeFile(dir_ / copy, "x");
    removeAbandonedTemporaryFiles(folder_.get(), temporaryFilePrefix("mcp.json"));
    EXPECT_EQ(entryNames(dir_.path()), (std::set<std::string>{copy, "mcp.json"}));
    fs::remove(dir_ / copy);
    fail_ = nullptr;
  }
}

// A sweep that takes a replacement's temporary file for abandoned in the moment between its
// creation and its lock removes it; the replacement notices and starts over under another name.
TEST_F(DurableFileTest, AReplacementWhoseFileWasSweptAwayStartsOver) {
  int creations = 0;
  beforeLock_ = [&] {
    if (creations++ > 0) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
  };
  EXPECT_TRUE(replaceFileAt(folder_.get(), "mcp.json", "new", 0640));
  EXPECT_EQ(creations, 2);
  EXPECT_EQ(readFile(dir_ / "mcp.json"), "new");
  EXPECT_EQ(entryNames(dir_.path()), std::set<std::string>{"mcp.json"});
}

}  // namespace
}  // namespace vocora
