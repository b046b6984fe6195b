/*
 * Writes real day files under a temporary directory and checks how the listing folds their records
 * into groups. Each call to list() scans the disk through a new store, so a test can write, list
 * and write again. The assertions address groups by index, because the order of the page is under
 * test along with counts, time bounds and names.
 */
#include <gtest/gtest.h>

#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/TempDir.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeDayFile;
using testing::makeRecord;
using testing::writeDayFile;

class ApplicationListingTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "Transcripts"; }
  VocoraMCPApplicationPage list() const { return VocoraMCPHistoryStore(root()).listApplications(); }

  // One day file for application directory `app` whose records carry `name` and `bundle`.
  void write(std::string_view app, std::string_view date, std::string_view name, std::string_view bundle,
             std::vector<double> endedAts, int firstId = 1) {
    json records = json::array();
    // Numbering restarts at firstId in each call, so files written with the default reuse the same
    // record numbers.
    int n = firstId;
    for (double endedAt : endedAts) {
      json r = makeRecord(app, date, n++, endedAt, bundle);
      // makeDayFile is not given `name`, so the names expected in a summary can only come from the
      // records.
      r["applicationName"] = name;
      records.push_back(r);
    }
    writeDayFile(root(), app, date, makeDayFile(app, date, records, bundle));
  }

  testing::TempDir dir_;
};

TEST_F(ApplicationListingTest, EmptyOrMissingHistory) {
  EXPECT_EQ(list(), (VocoraMCPApplicationPage{{}, 0}));
  testing::writeFile(root() / "Notes" / "2024-05-01.json", "not json");
  EXPECT_EQ(list(), (VocoraMCPApplicationPage{{}, 1}));
}

TEST_F(ApplicationListingTest, GroupsByBundleIdentifierOrApplicationKey) {
  write("Notes", "2024-05-01", "Notes", "com.example.notes", {10, 30});
  write("NotesBeta", "2024-05-01", "Notes Beta", "com.example.notes", {20});
  write("Scratch", "2024-05-01", "Scratch", "", {5});
  // A record without a bundle identifier is grouped under its application key, so this file and
  // the one above both end up in the group "Scratch": two records, the latest at 7.
  write("Raw", "2024-05-01", "Raw", "Scratch", {7});  // its bundle identifier equals the other's key
  write("Single", "2024-05-01", "Single", "com.example.single", {1});
  testing::writeFile(root() / "Notes" / "2024-05-02.json", "{}");
  const VocoraMCPApplicationPage page = list();
  EXPECT_EQ(page.skippedFileCount, 1);
  ASSERT_EQ(page.applications.size(), 3u);
  // Groups come latest first, here 30, then 7, then 1.
  const VocoraMCPApplicationSummary& notes = page.applications[0];
  EXPECT_EQ(notes.recordCount, 3);
  EXPECT_EQ(notes.earliestEndedAt, formatTimestamp(10));
  EXPECT_EQ(notes.latestEndedAt, formatTimestamp(30));
  // Whichever directory was listed first names the group.
  EXPECT_TRUE(notes.applicationName == "Notes" || notes.applicationName == "Notes Beta");
  const VocoraMCPApplicationSummary& scratch = page.applications[1];
  EXPECT_EQ(scratch.recordCount, 2);
  EXPECT_EQ(scratch.latestEndedAt, formatTimestamp(7));
  EXPECT_EQ(page.applications[2], (VocoraMCPApplicationSummary{"Single", "com.example.single", 1, formatTimestamp(1),
                                                               formatTimestamp(1)}));
}

TEST_F(ApplicationListingTest, TiesOnTheLatestMillisecondGoByNameWithDigitsByValue) {
  write("A", "2024-05-01", "Notes 10", "a", {100.0001});
  write("B", "2024-05-01", "notes 2", "b", {100.0009});  // same millisecond, lower case
  write("C", "2024-05-01", "Notes 1", "c", {99});
  write("D", "2024-05-01", "Zed", "d", {200});
  const VocoraMCPApplicationPage page = list();
  ASSERT_EQ(page.applications.size(), 4u);
  EXPECT_EQ(page.applications[0].applicationName, "Zed");
  // The digits compare as numbers, so 2 precedes 10, and case is ignored; a plain byte comparison
  // would put "Notes 10" first on both counts.
  EXPECT_EQ(page.applications[1].applicationName, "notes 2");
  EXPECT_EQ(page.applications[2].applicationName, "Notes 10");
  // Time is compared before the name: 99 is older than 100, so "Notes 1" comes last despite having
  // the lowest number.
  EXPECT_EQ(page.applications[3].applicationName, "Notes 1");
}

TEST_F(ApplicationListingTest, CanonicallyEquivalentIdentifiersShareAGroup) {
  // One identifier holds the composed letter, the other a plain e followed by a combining accent.
  // The bytes differ but the text is canonically equivalent.
  write("One", "2024-05-01", "Caf\u00E9", "com.caf\u00E9", {1});
  write("Two", "2024-05-01", "Cafe", "com.cafe\u0301", {2});
  const VocoraMCPApplicationPage page = list();
  ASSERT_EQ(page.applications.size(), 1u);
  EXPECT_EQ(page.applications[0].recordCount, 2);
}

}  // namespace
}  // namespace vocora
