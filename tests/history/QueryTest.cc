#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/Cursor.h"
#include "VocoraMCPKit/history/HistoryScan.h"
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
using testing::recordId;
using testing::writeDayFile;
using Order = VocoraMCPTranscriptOrder;

const double kMay1 = *parseTimestamp("2024-05-01T08:30:00Z");

class QueryTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "Transcripts"; }
  VocoraMCPHistoryStore store() const { return VocoraMCPHistoryStore(root()); }

  // One day file per call, records numbered by `ids`, ending at the paired instants.
  void writeRecords(std::string_view app, std::string_view date, std::vector<std::pair<int, double>> records,
                    std::string_view bundle = "com.example.notes") {
    json array = json::array();
    for (auto [n, endedAt] : records) array.push_back(makeRecord(app, date, n, endedAt, bundle));
    writeDayFile(root(), app, date, makeDayFile(app, date, array, bundle));
  }

  static std::vector<std::string> ids(const VocoraMCPTranscriptPage& page) {
    std::vector<std::string> out;
    for (const auto& r : page.records) out.push_back(r.id);
    return out;
  }

  // Every page of a query, following the cursor to the end.
  std::vector<std::string> allPages(VocoraMCPTranscriptQuery q, int* pages = nullptr) const {
    std::vector<std::string> out;
    int count = 0;
    for (;;) {
      const VocoraMCPTranscriptPage page = store().query(q);
      ++count;
      for (const auto& r : page.records) out.push_back(r.id);
      EXPECT_EQ(page.hasMore, page.nextCursor.has_value());
      if (!page.hasMore) break;
      q.cursor = page.nextCursor;
    }
    if (pages) *pages = count;
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(QueryTest, ValidatesEverythingBeforeReadingAnyFileInStepOrder) {
  testing::writeFile(root(), "a plain file where the root should be");
  using E = VocoraMCPHistoryError;
  const std::string descendingCursor = encodeCursor({1, kMay1, *Uuid::parse(recordId(1)), Order::descending});
  struct Case {
    const char* name;
    std::function<void(VocoraMCPTranscriptQuery&)> set;
    E expected;
  } cases[] = {
      {"limit 0", [](auto& q) { q.limit = 0; }, E(E::invalidLimit)},
      {"limit -1", [](auto& q) { q.limit = -1; }, E(E::invalidLimit)},
      {"limit 501", [](auto& q) { q.limit = 501; }, E(E::invalidLimit)},
      {"limit before date", [](auto& q) { q.limit = 0; q.startedAtOrAfter = "bad"; }, E(E::invalidLimit)},
      {"both dates bad", [](auto& q) { q.startedAtOrAfter = "bad"; q.endedAtBefore = "bad"; },
       E::invalidDateIn("startedAtOrAfter")},
      {"empty lower bound", [](auto& q) { q.startedAtOrAfter = ""; }, E::invalidDateIn("startedAtOrAfter")},
      {"bad upper bound", [](auto& q) { q.endedAtBefore = "2024-05-01"; }, E::invalidDateIn("endedAtBefore")},
      {"equal bounds",
       [](auto& q) { q.startedAtOrAfter = "2024-05-01T08:30:00Z"; q.endedAtBefore = "2024-05-01T16:30:00+08:00"; },
       E(E::invalidDateRange)},
      {"lower after upper",
       [](auto& q) { q.startedAtOrAfter = "2024-05-02T00:00:00Z"; q.endedAtBefore = "2024-05-01T00:00:00Z"; },
       E(E::invalidDateRange)},
      {"101 identifiers", [](auto& q) { q.bundleIdentifiers = std::vector<std::string>(101, "a"); },
       E(E::invalidBundleIdentifiers)},
      {"identifier of blanks", [](auto& q) { q.bundleIdentifiers = std::vector<std::string>{"a", " \n "}; },
       E(E::invalidBundleIdentifiers)},
      {"identifier of 501 characters",
       [](auto& q) { q.bundleIdentifiers = std::vector<std::string>{" " + std::string(501, 'b') + " "}; },
       E(E::invalidBundleIdentifiers)},
      {"range before identifiers",
       [](auto& q) {
         q.startedAtOrAfter = q.endedAtBefore = "2024-05-01T00:00:00Z";
         q.bundleIdentifiers = std::vector<std::string>{""};
       },
       E(E::invalidDateRange)},
      {"identifiers before cursor",
       [](auto& q) { q.bundleIdentifiers = std::vector<std::string>{""}; q.cursor = "%"; },
       E(E::invalidBundleIdentifiers)},
      {"identifiers before text", [](auto& q) { q.bundleIdentifiers = std::vector<std::string>{""}; q.text = ""; },
       E(E::invalidBundleIdentifiers)},
      {"text of no term", [](auto& q) { q.text = "\" \""; }, E(E::invalidText)},
      {"text before cursor", [](auto& q) { q.text = ""; q.cursor = "%"; }, E(E::invalidText)},
      {"cursor with a space", [](auto& q) { q.cursor = "eyJ2Ijox LCJ"; }, E(E::invalidCursor)},
      {"empty cursor", [](auto& q) { q.cursor = ""; }, E(E::invalidCursor)},
      {"cursor of another order",
       [&](auto& q) { q.cursor = descendingCursor; q.order = Order::ascending; }, E(E::cursorOrderMismatch)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VocoraMCPTranscriptQuery q;
    c.set(q);
    try {
      store().query(q);
      ADD_FAILURE() << "expected " << c.expected.what();
    } catch (const VocoraMCPHistoryError& e) {
      EXPECT_EQ(e, c.expected) << e.what() << " " << e.field();
    }
  }
  // A valid query reaches the scan, which refuses the root.
  VocoraMCPTranscriptQuery valid;
  valid.limit = 500;
  valid.cursor = descendingCursor;
  EXPECT_THROW(store().query(valid), VocoraMCPStorageError);
  valid.limit = 1;
  EXPECT_THROW(store().query(valid), VocoraMCPStorageError);
}

TEST_F(QueryTest, EmptyHistoryGivesAnEmptyLastPage) {
  const VocoraMCPTranscriptPage page = store().query({});
  EXPECT_EQ(page, (VocoraMCPTranscriptPage{{}, std::nullopt, false, 0}));
}

TEST_F(QueryTest, ShowsThePublicFormOfEachRecord) {
  json record = makeRecord("Notes", "2024-05-01", 0xABC, kMay1 + 0.25, "com.example.notes", "Buy milk");
  record["id"] = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
  record["startedAt"] = kMay1 - 1.0009;
  writeDayFile(root(), "Notes", "2024-05-01", makeDayFile("Notes", "2024-05-01", json::array({record})));
  const VocoraMCPTranscriptPage page = store().query({});
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0], (VocoraMCPTranscriptRecord{"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9",
                                                        "2024-05-01T08:29:58.999Z", "2024-05-01T08:30:00.250Z",
                                                        "2024-05-01", "Europe/Berlin", "Notes", "com.example.notes",
                                                        "dictation", "Buy milk"}));
}

TEST_F(QueryTest, DefaultsToNewestFirstInPagesOfOneHundred) {
  std::vector<std::pair<int, double>> records;
  for (int n = 1; n <= 150; ++n) records.push_back({n, kMay1 + n});
  writeRecords("Notes", "2024-05-01", records);
  const VocoraMCPTranscriptPage page = store().query({});
  ASSERT_EQ(page.records.size(), 100u);
  EXPECT_EQ(page.records.front().id, recordId(150));
  EXPECT_EQ(page.records.back().id, recordId(51));
  EXPECT_TRUE(page.hasMore);
}

TEST_F(QueryTest, BoundsAreInclusiveBelowAndExclusiveAbove) {
  // makeRecord starts every record 10 s before it ends.
  writeRecords("Notes", "2024-05-01", {{1, kMay1 + 10}, {2, kMay1 + 20}, {3, kMay1 + 30}, {4, kMay1 + 9.999}});
  VocoraMCPTranscriptQuery q;
  q.startedAtOrAfter = formatTimestamp(kMay1);  // record 1 starts exactly here
  q.endedAtBefore = formatTimestamp(kMay1 + 30);  // record 3 ends exactly here
  EXPECT_EQ(ids(store().query(q)), (std::vector<std::string>{recordId(2), recordId(1)}));
  q.startedAtOrAfter.reset();
  EXPECT_EQ(ids(store().query(q)), (std::vector<std::string>{recordId(2), recordId(1), recordId(4)}));
}

TEST_F(QueryTest, FiltersOnTheStoredBundleIdentifierExactly) {
  writeRecords("Notes", "2024-05-01", {{1, 1}}, "com.example.notes");
  writeRecords("Mail", "2024-05-01", {{2, 2}}, " com.example.mail");
  writeRecords("Raw", "2024-05-01", {{3, 3}}, "");
  writeRecords("Cafe", "2024-05-01", {{4, 4}}, "com.caf\u00E9");
  struct Case {
    std::vector<std::string> filter;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {recordId(4), recordId(3), recordId(2), recordId(1)}},
      {{"  com.example.notes\n"}, {recordId(1)}},
      {{"com.example.mail"}, {}},  // the stored identifier keeps its blank
      {{"com.example.notes", "com.example.notes", "com.cafe\u0301"}, {recordId(4), recordId(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.size());
    VocoraMCPTranscriptQuery q;
    q.bundleIdentifiers = c.filter;
    EXPECT_EQ(ids(store().query(q)), c.expected);
  }
}

TEST_F(QueryTest, PagesFollowTheCursorWithoutRepeatsOrLosses) {
  writeRecords("Notes", "2024-05-01", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  for (Order order : {Order::descending, Order::ascending}) {
    SCOPED_TRACE(toString(order));
    VocoraMCPTranscriptQuery q;
    q.order = order;
    q.limit = 2;
    int pages = 0;
    std::vector<std::string> expected{recordId(5), recordId(4), recordId(3), recordId(2), recordId(1)};
    if (order == Order::ascending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(allPages(q, &pages), expected);
    EXPECT_EQ(pages, 3);
  }
  VocoraMCPTranscriptQuery exact;
  exact.limit = 5;
  const auto page = store().query(exact);
  EXPECT_FALSE(page.hasMore);
  EXPECT_FALSE(page.nextCursor.has_value());
}

TEST_F(QueryTest, BreaksTiesByIdentifierThenLoadOrder) {
  // Equal endedAt: larger identifier first when descending.
  writeRecords("Notes", "2024-05-01", {{0x10, 7}, {0xA0, 7}, {0x0F, 7}});
  VocoraMCPTranscriptQuery q;
  EXPECT_EQ(ids(store().query(q)), (std::vector<std::string>{recordId(0xA0), recordId(0x10), recordId(0x0F)}));
  q.order = Order::ascending;
  EXPECT_EQ(ids(store().query(q)), (std::vector<std::string>{recordId(0x0F), recordId(0x10), recordId(0xA0)}));
}

TEST_F(QueryTest, ADuplicateAcrossFilesAtAPageBoundaryIsNotRepeated) {
  writeRecords("Notes", "2024-05-01", {{1, 1}, {2, 2}});
  writeRecords("Notes", "2024-05-02", {{2, 2}, {3, 3}});  // the same record 2 in a second file
  VocoraMCPTranscriptQuery q;
  q.limit = 3;
  // Both copies fit on one page.
  EXPECT_EQ(ids(store().query(q)), (std::vector<std::string>{recordId(3), recordId(2), recordId(2)}));
  // One copy ends a page: the other is not on the next.
  q.limit = 2;
  EXPECT_EQ(allPages(q), (std::vector<std::string>{recordId(3), recordId(2), recordId(1)}));
}

TEST_F(QueryTest, CursorWithoutOrderMeansDescending) {
  writeRecords("Notes", "2024-05-01", {{1, 1}, {2, 2}, {3, 3}});
  VocoraMCPTranscriptQuery q;
  q.order = Order::descending;
  q.limit = 1;
  q.cursor = store().query(q).nextCursor;
  q.order.reset();
  EXPECT_EQ(ids(store().query(q)), (std::vector<std::string>{recordId(2)}));
}

TEST_F(QueryTest, ACutEndsPagesShortWithoutLosingRecords) {
  std::vector<std::pair<int, double>> records;
  for (int n = 1; n <= 7; ++n) records.push_back({n, static_cast<double>(n)});
  writeRecords("Notes", "2024-05-01", records);
  auto cost = [](const VocoraMCPTranscriptRecord& r) { return r.id == recordId(6) ? 5000u : 1000u; };
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> pageSizes;
  } cases[] = {
      {2500, {1, 1, 2, 2, 1}},  // record 6 alone is over the budget and still makes a page
      {100000, {7}},         // never reached: the page is the unbudgeted one
      {0, {1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    VocoraMCPTranscriptQuery q;
    std::vector<std::size_t> sizes;
    std::vector<std::string> seen;
    for (;;) {
      // A budget of `c.bytes` spent record by record, as a reader that counts what it sends would.
      std::size_t spent = 0;
      const auto withinBudget = [&](const VocoraMCPTranscriptRecord& r) { return (spent += cost(r)) <= c.bytes; };
      const VocoraMCPTranscriptPage page = store().query(q, withinBudget);
      sizes.push_back(page.records.size());
      for (const auto& r : page.records) seen.push_back(r.id);
      EXPECT_EQ(page.hasMore, page.nextCursor.has_value());
      if (!page.hasMore) break;
      q.cursor = page.nextCursor;
    }
    EXPECT_EQ(sizes, c.pageSizes);
    EXPECT_EQ(seen, (std::vector<std::string>{recordId(7), recordId(6), recordId(5), recordId(4), recordId(3),
                                              recordId(2), recordId(1)}));
  }
  EXPECT_EQ(store().query({}, [](const VocoraMCPTranscriptRecord&) { return true; }), store().query({}));
}

// The bounded selection must give exactly the page that sorting every kept record would give.
TEST_F(QueryTest, MatchesAFullSortOnARandomHistoryWithTiesAndDuplicates) {
  std::mt19937 random(7);
  for (int file = 0; file < 30; ++file) {
    std::vector<std::pair<int, double>> records;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      // Few distinct instants and identifiers: many ties and repeated records.
      records.push_back({static_cast<int>(random() % 40), static_cast<double>(random() % 15) * 0.5});
    }
    char date[16];
    std::snprintf(date, sizeof date, "2024-05-%02d", file % 28 + 1);
    writeRecords(file % 2 ? "Notes" : "Mail", date, records, file % 3 ? "com.example.notes" : "com.example.mail");
  }
  const LoadedHistory all = loadStoredRecords(root());
  for (Order order : {Order::descending, Order::ascending}) {
    for (std::int64_t limit : {1, 2, 3, 7, 500}) {
      SCOPED_TRACE(std::string(toString(order)) + " limit " + std::to_string(limit));
      // The model: a stable sort of all records by the page order.
      std::vector<std::size_t> model(all.records.size());
      for (std::size_t i = 0; i < model.size(); ++i) model[i] = i;
      std::stable_sort(model.begin(), model.end(), [&](std::size_t a, std::size_t b) {
        const StoredRecord &x = all.records[a], &y = all.records[b];
        if (x.endedAt != y.endedAt) return order == Order::ascending ? x.endedAt < y.endedAt : x.endedAt > y.endedAt;
        return order == Order::ascending ? x.id < y.id : x.id > y.id;
      });
      VocoraMCPTranscriptQuery q;
      q.order = order;
      q.limit = limit;
      const VocoraMCPTranscriptPage first = store().query(q);
      const std::size_t size = std::min<std::size_t>(model.size(), static_cast<std::size_t>(limit));
      ASSERT_EQ(first.records.size(), size);
      for (std::size_t i = 0; i < size; ++i) {
        EXPECT_EQ(first.records[i].id, all.records[model[i]].id.upperText());
        EXPECT_EQ(first.records[i].endedAt, formatTimestamp(all.records[model[i]].endedAt));
      }
      EXPECT_EQ(first.hasMore, model.size() > size);
      // Paging the model: each next page is what lies strictly beyond the previous page's last record.
      std::vector<std::string> expected;
      std::vector<std::size_t> rest = model;
      for (;;) {
        const std::size_t take = std::min<std::size_t>(rest.size(), static_cast<std::size_t>(limit));
        for (std::size_t i = 0; i < take; ++i) expected.push_back(all.records[rest[i]].id.upperText());
        if (take == rest.size()) break;
        const StoredRecord& last = all.records[rest[take - 1]];
        std::erase_if(rest, [&](std::size_t i) {
          const StoredRecord& r = all.records[i];
          if (r.endedAt != last.endedAt) return order == Order::ascending ? r.endedAt < last.endedAt : r.endedAt > last.endedAt;
          return order == Order::ascending ? !(r.id > last.id) : !(r.id < last.id);
        });
      }
      EXPECT_EQ(allPages(q), expected);
    }
  }
}

}  // namespace
}  // namespace vocora
