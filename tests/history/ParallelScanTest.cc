// The scan gives the same results whatever the number of threads decoding day files.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>

#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/history/HistoryJson.h"
#include "VocoraMCPKit/history/HistoryScan.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/TempDir.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Many applications and files, few distinct instants and identifiers (ties everywhere, the same
// record in several files), and rejected files among the accepted ones.
void writeStressHistory(const std::filesystem::path& root) {
  std::mt19937 random(11);
  for (int app = 0; app < 9; ++app) {
    const std::string key = "App" + std::to_string(app);
    for (int day = 1; day <= 28; ++day) {
      char date[16];
      std::snprintf(date, sizeof date, "2024-02-%02d", day);
      if (random() % 7 == 0) {
        testing::writeFile(root / key / (std::string(date) + ".json"), "{\"formatVersion\":1,");
        continue;
      }
      json records = json::array();
      const int count = static_cast<int>(random() % 9);
      for (int i = 0; i < count; ++i) {
        json r = testing::makeRecord(key, date, static_cast<int>(random() % 25), static_cast<double>(random() % 6),
                                     app % 3 ? "com.example.shared" : "");
        r["applicationName"] = "Name " + std::to_string(random() % 4);
        r["originalTranscript"] = std::string(1 + random() % 3000, 'a' + static_cast<char>(app));
        records.push_back(r);
      }
      testing::writeDayFile(root, key, date, testing::makeDayFile(key, date, records));
    }
  }
}

// Every page of a query, as the client would receive them, joined.
std::string allPages(const fs::path& root, unsigned workers, VocoraMCPTranscriptQuery q) {
  const VocoraMCPHistoryStore store(root, workers);
  std::string all;
  for (;;) {
    const VocoraMCPTranscriptPage page = store.query(q);
    all += toJson(page).dump() + "\n";
    if (!page.hasMore) return all;
    q.cursor = page.nextCursor;
  }
}

TEST(ParallelScan, GivesByteIdenticalResultsForAnyNumberOfWorkers) {
  testing::TempDir dir;
  const auto root = dir / "Transcripts";
  writeStressHistory(root);

  auto pages = [&](unsigned workers, const VocoraMCPTranscriptQuery& q) { return allPages(root, workers, q); };
  std::vector<VocoraMCPTranscriptQuery> queries(4);
  queries[0].limit = 7;
  queries[1].limit = 500;
  queries[1].order = VocoraMCPTranscriptOrder::ascending;
  queries[2].limit = 3;
  queries[2].bundleIdentifiers = std::vector<std::string>{"com.example.shared"};
  queries[3].limit = 1;
  queries[3].startedAtOrAfter = "2000-12-31T23:59:58Z";

  const LoadedHistory single = loadStoredRecords(root, 1);
  ASSERT_GT(single.records.size(), 300u);
  ASSERT_GT(single.skippedFileCount, 10);
  for (unsigned workers : {2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const LoadedHistory parallel = loadStoredRecords(root, workers);
    EXPECT_EQ(parallel.skippedFileCount, single.skippedFileCount);
    ASSERT_EQ(parallel.records.size(), single.records.size());
    for (std::size_t i = 0; i < single.records.size(); ++i) {
      EXPECT_EQ(parallel.records[i].id, single.records[i].id);
      EXPECT_EQ(parallel.records[i].originalTranscript, single.records[i].originalTranscript);
    }
    EXPECT_EQ(toJson(VocoraMCPHistoryStore(root, workers).listApplications()).dump(),
              toJson(VocoraMCPHistoryStore(root, 1).listApplications()).dump());
    for (const VocoraMCPTranscriptQuery& q : queries) EXPECT_EQ(pages(workers, q), pages(1, q));
  }
}

TEST(ParallelScan, DirectoriesLargerThanOneBatchKeepTheirOrder) {
  testing::TempDir dir;
  const auto root = dir / "Transcripts";
  // More day files in one directory than the scan lists before decoding, then a second directory.
  for (int i = 0; i < 4200; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-01-01", i);
    testing::writeDayFile(root, "Big", date,
                          testing::makeDayFile("Big", date, json::array({testing::makeRecord("Big", date, i, i)})));
  }
  testing::writeDayFile(root, "Small", "2024-01-01",
                        testing::makeDayFile("Small", "2024-01-01",
                                             json::array({testing::makeRecord("Small", "2024-01-01", 9999, 1)})));
  const LoadedHistory single = loadStoredRecords(root, 1);
  ASSERT_EQ(single.records.size(), 4201u);
  EXPECT_EQ(single.skippedFileCount, 0);
  const LoadedHistory parallel = loadStoredRecords(root, 3);
  ASSERT_EQ(parallel.records.size(), single.records.size());
  for (std::size_t i = 0; i < single.records.size(); ++i) EXPECT_EQ(parallel.records[i].id, single.records[i].id);
}

TEST(ParallelScan, PassesOnAFailureOfTheSinkAfterEveryWorkerStopped) {
  testing::TempDir dir;
  const auto root = dir / "Transcripts";
  writeStressHistory(root);
  int calls = 0;
  EXPECT_THROW(scanHistory(
                   root,
                   [&](std::span<const StoredRecordView>) {
                     if (++calls == 5) throw std::runtime_error("sink failed");
                   },
                   4),
               std::runtime_error);
  EXPECT_EQ(calls, 5);  // nothing is handed on after the failure
}

// The merge of the workers' partial results gives what one worker gives even when the file that
// holds the first record in load order is decoded after every other file: its group's name still
// comes from that record, and ties on endedAt and identifier still fall to load order.
TEST(ParallelScan, MergesToTheSingleWorkerResultWhateverOrderFilesAreDecodedIn) {
  testing::TempDir dir;
  const auto root = dir / "Transcripts";
  // Every record has the same endedAt, many share an identifier, all share one bundle identifier,
  // and each file gives the group another name; one file of each application is rejected.
  int fileNumber = 0;
  for (const char* app : {"Alpha", "Beta", "Gamma"}) {
    for (int day = 1; day <= 12; ++day) {
      char date[16];
      std::snprintf(date, sizeof date, "2024-03-%02d", day);
      if (day == 7) {
        testing::writeFile(root / app / (std::string(date) + ".json"), "{");
        continue;
      }
      json records = json::array();
      for (int i = 0; i < 3; ++i) {
        json r = testing::makeRecord(app, date, (fileNumber + i) % 4, 5000, "com.example.shared");
        r["applicationName"] = "Name " + std::to_string(fileNumber);
        r["originalTranscript"] = std::string(app) + " " + date + " " + std::to_string(i);
        records.push_back(r);
      }
      ++fileNumber;
      testing::writeDayFile(root, app, date, testing::makeDayFile(app, date, records));
    }
  }
  const LoadedHistory single = loadStoredRecords(root, 1);
  ASSERT_EQ(single.records.size(), 3u * 11 * 3);
  const std::string firstApp = single.records.front().applicationKey;
  const std::string firstFile = single.records.front().localDateKey + ".json";
  const std::string firstName = "\"" + single.records.front().applicationName + "\"";
  const int dayFiles = 3 * 12;

  auto pages = [&](unsigned workers, const VocoraMCPTranscriptQuery& q) { return allPages(root, workers, q); };
  const struct {
    const char* name;
    std::function<std::string(unsigned workers)> run;
  } operations[] = {
      {"listing", [&](unsigned w) { return toJson(VocoraMCPHistoryStore(root, w).listApplications()).dump(); }},
      {"query limit 1", [&](unsigned w) {
         VocoraMCPTranscriptQuery q;
         q.limit = 1;
         return pages(w, q);
       }},
      {"query limit 7 ascending", [&](unsigned w) {
         VocoraMCPTranscriptQuery q;
         q.limit = 7;
         q.order = VocoraMCPTranscriptOrder::ascending;
         return pages(w, q);
       }},
      {"query limit 500", [&](unsigned w) {
         VocoraMCPTranscriptQuery q;
         q.limit = 500;
         return pages(w, q);
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    const std::string expected = operation.run(1);
    for (unsigned workers : {2u, 3u}) {
      SCOPED_TRACE(workers);
      // Holds the open of the first file in load order until every other day file was opened.
      std::mutex mutex;
      std::condition_variable othersOpened;
      int opened = 0;
      fs_seam::ScopedHook hook([&](fs_seam::Call call, int fd, const char* name) {
        if (call != fs_seam::Call::open || name == nullptr || std::string_view(name).size() != 15) return 0;
        std::error_code error;
        const bool isFirst = name == firstFile &&
                             fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).filename() == firstApp;
        std::unique_lock lock(mutex);
        if (isFirst) {
          // Scans follow one another, so the count starts afresh for the next one.
          othersOpened.wait_for(lock, std::chrono::seconds(10), [&] { return opened == dayFiles - 1; });
          EXPECT_EQ(opened, dayFiles - 1);
          opened = 0;
        } else {
          ++opened;
          othersOpened.notify_all();
        }
        return 0;
      });
      EXPECT_EQ(operation.run(workers), expected);
      if (operation.name == std::string_view("listing")) {
        EXPECT_NE(expected.find(firstName), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace vocora
