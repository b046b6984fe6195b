/*
 * Builds directory trees on disk and checks what loadStoredRecords makes of them. An entry can be
 * ignored without a trace, counted in skippedFileCount, or read so that its records are returned,
 * and most tests pin down which of these applies. The tests therefore check the record count and
 * the skip count together, since either alone would leave two outcomes looking the same. A root
 * that exists but is not a real directory is the one case that throws.
 */
#include "VocoraMCPKit/history/HistoryScan.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "VocoraMCPKit/common/Errors.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/TempDir.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeDayFile;
using testing::makeRecord;
using testing::writeDayFile;
using testing::writeFile;

class HistoryScanTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "Transcripts"; }
  // Writes a valid day file with one record numbered n.
  fs::path writeValid(std::string_view app, std::string_view date, int n) {
    return writeDayFile(root(), app, date, makeDayFile(app, date, json::array({makeRecord(app, date, n, 1000.0 * n)})));
  }
  LoadedHistory load() { return loadStoredRecords(root()); }

  testing::TempDir dir_;
};

TEST_F(HistoryScanTest, MissingRootIsAnEmptyHistory) {
  EXPECT_EQ(load().records.size(), 0u);
  // Creating the link would fail if the first load had created the root. A link that leads nowhere
  // counts as a missing history, whereas a link to a real directory is refused in the next test.
  fs::create_symlink(dir_ / "nowhere", root());
  const LoadedHistory history = load();
  EXPECT_EQ(history.records.size(), 0u);
  EXPECT_EQ(history.skippedFileCount, 0);
}

TEST_F(HistoryScanTest, RootMustBeARealDirectory) {
  // Gives the link a valid target, so that the root is refused for being a link and not for what
  // it holds.
  writeValid("Notes", "2024-05-01", 1);
  const fs::path link = dir_ / "link";
  fs::create_directory_symlink(root(), link);
  writeFile(dir_ / "plain", "x");
  for (const fs::path& bad : {link, dir_ / "plain"}) {
    SCOPED_TRACE(bad);
    try {
      loadStoredRecords(bad);
      ADD_FAILURE() << "expected invalidTranscriptRoot";
    } catch (const VocoraMCPStorageError& e) {
      EXPECT_EQ(e.value(), VocoraMCPStorageError::invalidTranscriptRoot);
    }
  }
}

TEST_F(HistoryScanTest, IgnoresNamesThatAreNotDayFilesWithoutCounting) {
  writeValid("Notes", "2024-05-01", 1);
  const auto app = root() / "Notes";
  for (const char* name : {"2024-05-01.txt", "2024-05-01.JSON", "notes.json", "2024-5-1.json", ".2024-05-02.json",
                           "2024-05-02.json.bak", "2024-05-02"}) {
    // The content would be rejected if it were ever decoded, so a skip count of 0 shows that the
    // name alone ruled the file out.
    writeFile(app / name, "broken");
  }
  fs::create_directories(app / "deeper");
  writeDayFile(app / "deeper", "Notes", "2024-05-03", makeDayFile("Notes", "2024-05-03"));
  const LoadedHistory history = load();
  EXPECT_EQ(history.records.size(), 1u);
  EXPECT_EQ(history.skippedFileCount, 0);
}

TEST_F(HistoryScanTest, RootEntriesMustBeNamedDirectories) {
  writeValid("Notes.App-2_x", "2024-05-01", 1);
  writeValid("\u5FAE\u4FE1", "2024-05-01", 2);
  writeValid("Notes App", "2024-05-01", 3);   // a space: ignored
  writeValid("Notes+", "2024-05-01", 4);      // a plus sign: ignored
  writeValid(".Hidden", "2024-05-01", 5);     // hidden: ignored
  writeFile(root() / "2024-05-01.json", "{}"); // a file at root level: ignored
  // If the link were followed, the record of its target would be loaded a second time and the
  // total would be 3.
  fs::create_directory_symlink(root() / "Notes.App-2_x", root() / "Linked");  // a link: ignored
  const LoadedHistory history = load();
  EXPECT_EQ(history.records.size(), 2u);
  EXPECT_EQ(history.skippedFileCount, 0);
}

TEST_F(HistoryScanTest, CountsDayFilesItMustReject) {
  writeValid("Notes", "2024-05-01", 1);
  fs::create_directories(root() / "Notes" / "2024-05-02.json");  // a directory
  // The target is a valid day file, so it is the link itself that gets rejected.
  fs::create_symlink(root() / "Notes" / "2024-05-01.json", root() / "Notes" / "2024-05-03.json");  // a link
  writeDayFile(root(), "Notes", "2024-05-04", makeDayFile("Notes", "2024-05-05"));  // wrong date key
  writeDayFile(root(), "Notes", "2024-05-06", makeDayFile("Other", "2024-05-06"));  // wrong application key
  // One valid and one invalid record: neither is returned.
  auto broken = makeRecord("Notes", "2024-05-07", 8, 8000);
  broken["captureMethodVersion"] = 0;
  writeDayFile(root(), "Notes", "2024-05-07",
               makeDayFile("Notes", "2024-05-07", json::array({makeRecord("Notes", "2024-05-07", 7, 7000), broken})));
  // An ordinary blocking open of a pipe for reading waits until a writer appears, and none ever
  // does here.
  ASSERT_EQ(::mkfifo((root() / "Notes" / "2024-05-08.json").c_str(), 0600), 0);  // never blocks the scan
  writeDayFile(root(), "Notes", "2024-05-09", makeDayFile("Notes", "2024-05-09"));  // empty: accepted, not counted
  const LoadedHistory history = load();
  ASSERT_EQ(history.records.size(), 1u);
  EXPECT_EQ(history.records[0].id.upperText(), testing::recordId(1));
  // The directory, the link, the two wrong keys, the file with a broken record and the pipe make
  // six.
  EXPECT_EQ(history.skippedFileCount, 6);
}

TEST_F(HistoryScanTest, ReadsFilesOfExactlyThirtyTwoMebibytes) {
  const std::string head = makeDayFile("Notes", "2024-05-01", json::array({makeRecord("Notes", "2024-05-01", 1, 1)})).dump();
  for (std::int64_t size : {kMaxDayFileBytes, kMaxDayFileBytes + 1}) {
    SCOPED_TRACE(size);
    // JSON allows trailing white space, so padding keeps the file valid at any size.
    std::string bytes = head;
    bytes.resize(static_cast<std::size_t>(size), ' ');
    writeFile(root() / "Notes" / "2024-05-01.json", bytes);
    const LoadedHistory history = load();
    // The limit is inclusive: a file of exactly kMaxDayFileBytes is read, and one more byte gets
    // it skipped.
    EXPECT_EQ(history.records.size(), size == kMaxDayFileBytes ? 1u : 0u);
    EXPECT_EQ(history.skippedFileCount, size == kMaxDayFileBytes ? 0 : 1);
  }
}

TEST_F(HistoryScanTest, AnUnlistableApplicationDirectoryCountsOnce) {
  writeValid("Notes", "2024-05-01", 1);
  writeValid("Notes", "2024-05-02", 2);
  writeValid("Mail", "2024-05-01", 3);
  // Without permissions the directory cannot be listed, so its two files stay unknown and the
  // directory itself counts as one skip. Only the record in Mail is loaded.
  ASSERT_EQ(::chmod((root() / "Notes").c_str(), 0), 0);
  // Permission bits do not stop root: as root, scan from a child that runs as nobody.
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    // The child gives up its privileges, so the path down to the Mail file must be open to other
    // users.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root() / "Mail").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root() / "Mail" / "2024-05-01.json").c_str(), 0644), 0);
  }
  // Without root no fork takes place: the 0 sends the test process itself into the child's branch,
  // where it checks directly and returns.
  const pid_t child = asRoot ? ::fork() : 0;
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to go first, because after setuid the process may no longer change it. Status
    // 3 tells a failed switch from a wrong scan result, which is 1.
    if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const LoadedHistory history = load();
    const bool expected = history.records.size() == 1 && history.skippedFileCount == 1;
    // Failures recorded in the child would never reach the parent's test report, so the result
    // travels as the exit status. _exit also skips destructors and exit handlers, which belong to
    // the parent.
    if (asRoot) ::_exit(expected ? 0 : 1);
    EXPECT_TRUE(expected);
    return;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST_F(HistoryScanTest, KeepsFileOrderWithinAFile) {
  writeDayFile(root(), "Notes", "2024-05-01",
               makeDayFile("Notes", "2024-05-01",
                           json::array({makeRecord("Notes", "2024-05-01", 3, 3), makeRecord("Notes", "2024-05-01", 1, 1),
                                        makeRecord("Notes", "2024-05-01", 2, 2)})));
  const LoadedHistory history = load();
  ASSERT_EQ(history.records.size(), 3u);
  // Numbers and times both run 3, 1, 2. Ascending order would start with 1 and descending order
  // would end with 1, so these two checks rule out sorting either way.
  EXPECT_EQ(history.records[0].id.upperText(), testing::recordId(3));
  EXPECT_EQ(history.records[2].id.upperText(), testing::recordId(2));
}

}  // namespace
}  // namespace vocora
