#include "VocoraMCPKit/audit/VocoraMCPAuditSummary.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "VocoraMCPKit/audit/VocoraMCPAuditEvent.h"
#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/testing/AccessFixture.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using testing::accessClientId;
using testing::thrownBy;

double at(const char* text) { return *parseTimestamp(text); }

// An event as the service writes it: query events carry a bundle identifier count, failures a
// reason, allowed calls their record count.
VocoraMCPAuditEvent event(std::string clientId, std::string tool, const char* occurredAt, std::string result,
                          std::optional<std::int64_t> returned = std::nullopt,
                          std::optional<std::string> text = std::nullopt) {
  VocoraMCPAuditEvent e{std::move(clientId), std::move(tool), at(occurredAt), std::move(result), returned,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (e.tool == "query_transcripts") e.bundleIdentifierCount = 0;
  if (e.result == "denied") e.reasonCode = "authorization_unavailable";
  if (e.result == "error") e.reasonCode = "request_failed";
  e.text = std::move(text);
  return e;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class AuditSummaryTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path accessRoot = tmp / "MCP" / "v1";
  fs::path auditDirectory = accessRoot / "audit";

  // Client 1 active, client 2 revoked.
  void writeCredentials() {
    nlohmann::json revoked = testing::makeAccessRecord(2);
    revoked["revokedAt"] = "2025-03-02T09:30:00.000Z";
    testing::writeAccessState(accessRoot, testing::makeAccessState(true, {testing::makeAccessRecord(1), revoked}));
  }

  // Appends through the log itself, so that every event lands in the day file of its UTC date.
  void log(const std::vector<VocoraMCPAuditEvent>& events) {
    const VocoraMCPAuditLog auditLog(accessRoot);
    for (const auto& e : events) auditLog.append(e);
  }

  // Writes `text` as the day file `day` (yyyy-MM-dd) as it stands.
  void writeDayFile(const std::string& day, const std::string& text) {
    testing::writeFile(auditDirectory / (day + ".ndjson"), text);
  }

  VocoraMCPAuditSummary summarize(const char* from, const char* to, std::optional<Uuid> client = std::nullopt) {
    return summarizeAuditLog(accessRoot, {at(from), at(to)}, client);
  }
};

// One credential of each kind, events across two UTC days and both letter cases, every result and
// tool, searches for one text on both days and for another that failed, and the document the host
// application receives.
TEST_F(AuditSummaryTest, OneRowPerCredentialNewestFirst) {
  writeCredentials();
  const std::string c1 = accessClientId(1), c2 = accessClientId(2);
  const std::string discarded = "0A1B2C3D-0000-4000-8000-00000000D15C";
  const std::string unknown = "0A1B2C3D-0000-4000-8000-0000000000FF";
  log({
      event(c1, "server_start", "2025-03-01T08:00:00.000Z", "allowed"),
      event(c1, "list_transcript_apps", "2025-03-01T08:00:01.000Z", "allowed", 40),
      event(c1, "query_transcripts", "2025-03-01T08:00:02.000Z", "allowed", 2, "quarterly report"),
      event(lower(c1), "query_transcripts", "2025-03-02T09:00:00.000Z", "allowed", 7, "quarterly report"),
      event(c1, "query_transcripts", "2025-03-02T09:00:01.250Z", "error", std::nullopt, "\"Caf\u00E9\" / x"),
      event(c2, "server_start", "2025-03-01T10:00:00.000Z", "allowed"),
      event(c2, "query_transcripts", "2025-03-01T10:00:01.000Z", "allowed", 5),
      event(c2, "query_transcripts", "2025-03-02T10:00:00.000Z", "denied"),
      event(discarded, "server_start", "2025-03-02T11:00:00.000Z", "allowed"),
      event(discarded, "query_transcripts", "2025-03-02T11:00:01.000Z", "allowed", 3),
      event(unknown, "server_start", "2025-03-01T12:00:00.000Z", "denied"),
      event(unknown, "server_start", "2025-03-02T12:00:00.000Z", "denied"),
      event("codex", "server_start", "2025-03-01T12:00:01.000Z", "denied"),
      event(c2, "export_everything", "2025-03-01T10:00:02.000Z", "allowed", 9),
  });
  const VocoraMCPAuditSummary summary = summarize("2025-03-01T00:00:00Z", "2025-03-02T23:59:59.999Z");
  ASSERT_EQ(summary.clients.size(), 3u);
  EXPECT_EQ(summary.clients[0].state, VocoraMCPCredentialState::discarded);
  EXPECT_EQ(summary.clients[0].displayName, std::nullopt);
  EXPECT_EQ(auditSummaryJson(summary),
            R"({"clients":[)"
            R"({"allowed":2,"clientId":"0a1b2c3d-0000-4000-8000-00000000d15c","denied":0,"error":0,)"
            R"("firstAt":"2025-03-02T11:00:00.000Z","lastAt":"2025-03-02T11:00:01.000Z","recordsReturned":3,)"
            R"("recordsSummarised":0,"searches":[],"state":"discarded","tools":{"query_transcripts":1,"server_start":1}},)"
            R"({"allowed":3,"clientId":"00000000-0000-4000-8000-000000000002","denied":1,"displayName":"Client 2",)"
            R"("error":0,"firstAt":"2025-03-01T10:00:00.000Z","lastAt":"2025-03-02T10:00:00.000Z",)"
            R"("recordsReturned":5,"recordsSummarised":0,"searches":[],"state":"revoked",)"
            R"("tools":{"export_everything":1,"query_transcripts":2,"server_start":1}},)"
            R"({"allowed":4,"clientId":"00000000-0000-4000-8000-000000000001","denied":0,"displayName":"Client 1",)"
            R"("error":1,"firstAt":"2025-03-01T08:00:00.000Z","lastAt":"2025-03-02T09:00:01.250Z",)"
            R"("recordsReturned":9,"recordsSummarised":40,"searches":[)"
            R"({"calls":2,"firstAt":"2025-03-01T08:00:02.000Z","lastAt":"2025-03-02T09:00:00.000Z","recordsReturned":9,)"
            R"("text":"quarterly report"},)"
            R"({"calls":1,"firstAt":"2025-03-02T09:00:01.250Z","lastAt":"2025-03-02T09:00:01.250Z","recordsReturned":0,)"
            "\"text\":\"\\\"Caf\u00E9\\\" / x\"}],"
            R"("state":"active","tools":{"list_transcript_apps":1,"query_transcripts":3,"server_start":1}}],)"
            R"("from":"2025-03-01T00:00:00.000Z","skippedLines":0,"to":"2025-03-02T23:59:59.999Z","unknownClients":3})");

  // One credential's events only; those of an identifier no credential has count as unknown.
  const auto only = [&](const std::string& id) {
    return summarize("2025-03-01T00:00:00Z", "2025-03-02T23:59:59.999Z", Uuid::parse(id));
  };
  const VocoraMCPAuditSummary first = only(c1);
  ASSERT_EQ(first.clients.size(), 1u);
  EXPECT_EQ(first.clients[0], summary.clients[2]);
  EXPECT_EQ(first.unknownClientEvents, 0);
  const VocoraMCPAuditSummary stranger = only(unknown);
  EXPECT_TRUE(stranger.clients.empty());
  EXPECT_EQ(stranger.unknownClientEvents, 2);
}

// Both ends belong to the window, to the millisecond; day files outside it are not even opened.
TEST_F(AuditSummaryTest, WindowEdgesAreIncludedAndOtherDaysNotRead) {
  const std::string c1 = accessClientId(1);
  log({
      event(c1, "server_start", "2025-03-01T23:59:59.998Z", "allowed"),
      event(c1, "server_start", "2025-03-01T23:59:59.999Z", "allowed"),
      event(c1, "server_start", "2025-03-02T00:00:00.000Z", "allowed"),
      event(c1, "server_start", "2025-03-02T00:00:00.001Z", "allowed"),
      event(c1, "server_start", "2025-03-02T00:00:00.002Z", "allowed"),
  });
  writeDayFile("2025-02-28", "damaged\n");
  writeDayFile("2025-03-03", "damaged\n");
  const VocoraMCPAuditWindow window =
      VocoraMCPAuditWindow::parse("2025-03-01T23:59:59.999Z", "2025-03-02T00:00:00.001Z", at("2025-03-09T00:00:00Z"));
  const VocoraMCPAuditSummary summary = summarizeAuditLog(accessRoot, window);
  ASSERT_EQ(summary.clients.size(), 1u);
  EXPECT_EQ(summary.clients[0].allowed, 3);
  EXPECT_EQ(formatTimestamp(summary.clients[0].firstAt), "2025-03-01T23:59:59.999Z");
  EXPECT_EQ(formatTimestamp(summary.clients[0].lastAt), "2025-03-02T00:00:00.001Z");
  EXPECT_EQ(summary.clients[0].displayName, std::nullopt);  // no access.json: allowed, so discarded
  EXPECT_EQ(summary.skippedLines, 0);

  // A date for --until runs to the last instant of that local day.
  testing::ScopedTimeZone zone("UTC");
  const VocoraMCPAuditSummary day =
      summarizeAuditLog(accessRoot, VocoraMCPAuditWindow::parse("2025-03-01", "2025-03-01", 0));
  ASSERT_EQ(day.clients.size(), 1u);
  EXPECT_EQ(day.clients[0].allowed, 2);
  EXPECT_EQ(day.skippedLines, 0);
}

// Every line the summary counts is one the log's own reader takes, except for what no event can
// be: another result, or a negative count.
TEST_F(AuditSummaryTest, DamagedLinesAreCountedAndSkipped) {
  const std::string id = accessClientId(1);
  const std::string good = auditLine(event(id, "server_start", "2025-03-01T08:00:00.000Z", "allowed"));
  const std::string head = R"({"clientId":")" + id + R"(","occurredAt":"2025-03-01T09:00:00.000Z",)";
  const struct {
    const char* name;
    std::string line;
    bool counted;
  } cases[] = {
      {"blank line", "", false},
      {"not JSON", "garbage", false},
      {"cut short", head, false},
      {"an array", R"(["c"])", false},
      {"no clientId", R"({"occurredAt":"2025-03-01T09:00:00.000Z","result":"allowed","tool":"server_start"})", false},
      {"clientId a number", R"({"clientId":1,"occurredAt":"2025-03-01T09:00:00.000Z","result":"allowed","tool":"t"})",
       false},
      {"occurredAt no instant", R"({"clientId":"c","occurredAt":"yesterday","result":"allowed","tool":"t"})", false},
      {"occurredAt in year 0", R"({"clientId":"c","occurredAt":"0001-01-01T00:30:00+01:00","result":"allowed","tool":"t"})",
       false},
      {"another result", head + R"("result":"maybe","tool":"server_start"})", false},
      {"negative count", head + R"("result":"allowed","returnedRecordCount":-1,"tool":"query_transcripts"})", false},
      {"fractional count", head + R"("result":"allowed","returnedRecordCount":1.5,"tool":"query_transcripts"})", false},
      {"count as text", head + R"("result":"allowed","returnedRecordCount":"5","tool":"query_transcripts"})", false},
      {"reason a number", head + R"("reasonCode":5,"result":"denied","tool":"server_start"})", false},
      {"bound a number", head + R"("result":"allowed","startedAtOrAfter":1,"tool":"query_transcripts"})", false},
      {"ill-formed UTF-8",
       "{\"clientId\":\"c\xFF\",\"occurredAt\":\"2025-03-01T09:00:00.000Z\",\"result\":\"allowed\",\"tool\":\"t\"}",
       false},
      {"text after the object", good + "x", false},
      {"nulls for optional members",
       head + R"("reasonCode":null,"result":"allowed","returnedRecordCount":null,"tool":"server_start"})", true},
      {"an unknown member", head + R"("extra":{"a":[1,2]},"result":"allowed","tool":"server_start"})", true},
      {"the last of two keys counts", head + R"("result":5,"result":"allowed","tool":"server_start"})", true},
      {"carriage return and blanks", "  " + good + "\r", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<VocoraMCPAuditEvent> read = parseAuditLine(c.line);
    const bool isEvent = read && (read->result == "allowed" || read->result == "denied" || read->result == "error") &&
                         read->returnedRecordCount.value_or(0) >= 0;
    EXPECT_EQ(isEvent, c.counted);

    writeDayFile("2025-03-01", good + "\n" + c.line + "\n" + good + "\n");
    const VocoraMCPAuditSummary summary = summarize("2025-03-01T00:00:00Z", "2025-03-01T23:59:59Z");
    EXPECT_EQ(summary.skippedLines, c.counted ? 0 : 1);
    ASSERT_EQ(summary.clients.size(), 1u);
    EXPECT_EQ(summary.clients[0].allowed, c.counted ? 3 : 2);
  }
}

// A file read a block at a time: lines across block boundaries, a line longer than any kept
// whole, a longest line still read, and a last line without its line feed.
TEST_F(AuditSummaryTest, LongFilesAndLinesAreStreamed) {
  const std::string id = accessClientId(1);
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += auditLine(event(id, "query_transcripts", "2025-03-01T08:00:00.000Z", "allowed", 1)) + "\n";
  }
  text += R"({"clientId":")" + std::string(kMaxAuditLineBytes, 'x') + "\"}\n";
  const std::string longest = auditLine(event("", "server_start", "2025-03-01T09:00:00.000Z", "denied"));
  const std::string padding(kMaxAuditLineBytes - longest.size(), 'y');
  text += R"({"clientId":")" + padding + longest.substr(std::string_view(R"({"clientId":")").size()) + "\n";
  text += auditLine(event(id, "server_start", "2025-03-01T10:00:00.000Z", "allowed"));
  writeDayFile("2025-03-01", text);
  writeDayFile("2025-03-02", auditLine(event(id, "server_start", "2025-03-02T10:00:00.000Z", "allowed")) + "\n" +
                                 R"({"clientId":")" + id + R"(","occ)");

  const VocoraMCPAuditSummary summary = summarize("2025-03-01T00:00:00Z", "2025-03-02T23:59:59Z");
  ASSERT_EQ(summary.clients.size(), 1u);
  EXPECT_EQ(summary.clients[0].allowed, 5002);
  EXPECT_EQ(summary.clients[0].recordsReturned, 5000);
  EXPECT_EQ(summary.unknownClientEvents, 1);  // the longest line, whose identifier is no UUID
  EXPECT_EQ(summary.skippedLines, 2);         // the overlong line and the cut one
}

TEST_F(AuditSummaryTest, LinksAndOtherEntriesAreRefused) {
  const std::string id = accessClientId(1);
  const fs::path dayFile = auditDirectory / "2025-03-01.ndjson";
  const fs::path elsewhere = tmp / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> place;
    std::string expected;
  } cases[] = {
      {"a link at a day file of the window", [&] { fs::create_symlink(elsewhere / "audit" / "2025-03-01.ndjson", dayFile); },
       "storage:invalidPrivatePath: " + dayFile.string()},
      {"a FIFO at a day file", [&] { ASSERT_EQ(::mkfifo(dayFile.c_str(), 0600), 0); },
       "storage:invalidPrivatePath: " + dayFile.string()},
      {"a folder at a day file", [&] { fs::create_directory(dayFile); }, "storage:invalidPrivatePath: " + dayFile.string()},
      {"a link at the audit folder",
       [&] {
         fs::remove_all(auditDirectory);
         fs::create_directory_symlink(elsewhere / "audit", auditDirectory);
       },
       "storage:invalidPrivatePath: " + auditDirectory.string()},
      {"a link at the access root",
       [&] {
         fs::remove_all(accessRoot);
         fs::create_directory_symlink(elsewhere, accessRoot);
       },
       "storage:invalidPrivatePath: " + accessRoot.string()},
      {"a link at a day file outside the window",
       [&] { fs::create_symlink(elsewhere / "audit" / "2025-03-01.ndjson", auditDirectory / "2025-02-01.ndjson"); },
       "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    // The same events behind the link as beside it.
    const std::vector<VocoraMCPAuditEvent> events = {event(id, "server_start", "2025-03-01T08:00:00.000Z", "allowed")};
    VocoraMCPAuditLog elsewhereLog(elsewhere);
    for (const auto& e : events) elsewhereLog.append(e);
    log(events);
    fs::remove(dayFile);
    c.place();
    EXPECT_EQ(thrownBy([&] { summarize("2025-03-01T00:00:00Z", "2025-03-01T23:59:59Z"); }), c.expected);
  }
}

// A day file that cannot be read fails the summary rather than leaving its events out.
TEST_F(AuditSummaryTest, ReadFailuresAreErrorsNotGaps) {
  for (int day = 1; day <= 9; ++day) {
    const std::string date = "2025-03-0" + std::to_string(day) + "T08:00:00.000Z";
    log({event(accessClientId(1), "server_start", date.c_str(), "allowed")});
  }
  const struct {
    fs_seam::Call call;
    const char* expected;
  } cases[] = {
      {fs_seam::Call::read, "errno:EIO"},
      {fs_seam::Call::open, "errno:EMFILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::atomic<int> calls{0};
    // The fifth call of its kind fails: one of the files, whichever thread reads it.
    const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char*) {
      if (call != c.call || ++calls != 5) return 0;
      return c.call == fs_seam::Call::read ? EIO : EMFILE;
    });
    EXPECT_EQ(thrownBy([&] { summarize("2025-03-01T00:00:00Z", "2025-03-09T23:59:59Z"); }), c.expected);
  }
}

TEST_F(AuditSummaryTest, MissingOrEmptyLogIsEmpty) {
  const struct {
    const char* name;
    std::function<void()> place;
  } cases[] = {
      {"no access root", [] {}},
      {"no audit folder", [&] { writeCredentials(); }},
      {"an empty audit folder", [&] { fs::create_directories(auditDirectory); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(accessRoot);
    c.place();
    auto contents = [&] {
      return fs::exists(accessRoot) ? std::optional(testing::entryNames(accessRoot)) : std::nullopt;
    };
    const auto before = contents();
    const VocoraMCPAuditSummary summary = summarize("2025-03-01T00:00:00Z", "2025-03-01T23:59:59Z");
    EXPECT_TRUE(summary.clients.empty());
    EXPECT_EQ(summary.unknownClientEvents, 0);
    EXPECT_EQ(summary.skippedLines, 0);
    EXPECT_EQ(contents(), before);  // nothing created
  }
}

// Files are shared out among threads; what each counted adds up exactly.
TEST_F(AuditSummaryTest, ManyDayFilesAddUp) {
  writeCredentials();
  const std::string c1 = accessClientId(1), c2 = accessClientId(2);
  std::vector<VocoraMCPAuditEvent> events;
  for (int day = 1; day <= 28; ++day) {
    char date[32];
    std::snprintf(date, sizeof date, "2025-02-%02dT12:00:00.000Z", day);
    events.push_back(event(c1, "query_transcripts", date, "allowed", day));
    events.push_back(event(c2, "list_transcript_apps", date, "allowed", 100));
    events.push_back(event("stranger", "server_start", date, "denied"));
  }
  log(events);
  const VocoraMCPAuditSummary summary = summarize("2025-02-01T00:00:00Z", "2025-02-28T23:59:59Z");
  ASSERT_EQ(summary.clients.size(), 2u);
  EXPECT_EQ(summary.clients[0].clientId, *Uuid::parse(c1));  // the same last instant: by identifier
  EXPECT_EQ(summary.clients[0].recordsReturned, 28 * 29 / 2);
  EXPECT_EQ(formatTimestamp(summary.clients[0].firstAt), "2025-02-01T12:00:00.000Z");
  EXPECT_EQ(formatTimestamp(summary.clients[0].lastAt), "2025-02-28T12:00:00.000Z");
  EXPECT_EQ(summary.clients[1].recordsSummarised, 2800);
  EXPECT_EQ(summary.unknownClientEvents, 28);
}

TEST_F(AuditSummaryTest, CountsStopAtTheLargestInteger) {
  const std::string id = accessClientId(1);
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  log({event(id, "query_transcripts", "2025-03-01T08:00:00.000Z", "allowed", most),
       event(id, "query_transcripts", "2025-03-01T08:00:01.000Z", "allowed", most)});
  const VocoraMCPAuditSummary summary = summarize("2025-03-01T00:00:00Z", "2025-03-01T23:59:59Z");
  ASSERT_EQ(summary.clients.size(), 1u);
  EXPECT_EQ(summary.clients[0].recordsReturned, most);
}

TEST(AuditWindowTest, DurationsDatesAndDateTimes) {
  const double now = at("2025-03-08T12:00:00.500Z");
  const struct {
    const char* zone;
    std::optional<std::string_view> since;
    std::optional<std::string_view> until;
    const char* from;
    const char* to;
  } cases[] = {
      {"UTC", std::nullopt, std::nullopt, "2025-03-01T12:00:00.500Z", "2025-03-08T12:00:00.500Z"},
      {"UTC", "36h", std::nullopt, "2025-03-07T00:00:00.500Z", "2025-03-08T12:00:00.500Z"},
      {"UTC", "2w", std::nullopt, "2025-02-22T12:00:00.500Z", "2025-03-08T12:00:00.500Z"},
      {"UTC", "0d", std::nullopt, "2025-03-08T12:00:00.500Z", "2025-03-08T12:00:00.500Z"},
      {"Asia/Kolkata", "2025-03-01", "2025-03-07", "2025-02-28T18:30:00.000Z", "2025-03-07T18:29:59.999Z"},
      {"Pacific/Kiritimati", "2025-03-01", std::nullopt, "2025-02-28T10:00:00.000Z", "2025-03-08T12:00:00.500Z"},
      // The day the clocks go forward has 23 hours.
      {"America/New_York", "2025-03-09", "2025-03-09", "2025-03-09T05:00:00.000Z", "2025-03-10T03:59:59.999Z"},
      {"Asia/Kolkata", "2025-03-01T08:00:00+01:00", "2025-03-01T09:00:00.25Z", "2025-03-01T07:00:00.000Z",
       "2025-03-01T09:00:00.250Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::string(c.since.value_or("-")) + " " +
                 std::string(c.until.value_or("-")));
    testing::ScopedTimeZone zone(c.zone);
    const VocoraMCPAuditWindow window = VocoraMCPAuditWindow::parse(c.since, c.until, now);
    EXPECT_EQ(formatTimestamp(window.from), c.from);
    EXPECT_EQ(formatTimestamp(window.to), c.to);
  }
  // A day's end is the last instant before the next day, not a millisecond short of it.
  testing::ScopedTimeZone zone("UTC");
  const VocoraMCPAuditWindow day = VocoraMCPAuditWindow::parse("2025-03-01", "2025-03-01", now);
  EXPECT_GT(day.to, at("2025-03-01T23:59:59.999Z"));
  EXPECT_LT(day.to, at("2025-03-02T00:00:00Z"));
}

TEST(AuditWindowTest, RejectsOtherForms) {
  using Case = VocoraMCPAuditWindowError::Case;
  const struct {
    std::optional<std::string_view> since;
    std::optional<std::string_view> until;
    Case expected;
  } cases[] = {
      {"7", std::nullopt, Case::invalidSince},
      {"d", std::nullopt, Case::invalidSince},
      {"-7d", std::nullopt, Case::invalidSince},
      {"7 d", std::nullopt, Case::invalidSince},
      {"7D", std::nullopt, Case::invalidSince},
      {"1y", std::nullopt, Case::invalidSince},
      {"", std::nullopt, Case::invalidSince},
      {"2025-02-30", std::nullopt, Case::invalidSince},
      {"2025-3-1", std::nullopt, Case::invalidSince},
      {"2025-03-01T08:00:00", std::nullopt, Case::invalidSince},
      {"\uFF17d", std::nullopt, Case::invalidSince},
      {"7d", "7d", Case::invalidUntil},
      {"7d", "yesterday", Case::invalidUntil},
      {"2025-03-02", "2025-03-01", Case::emptyWindow},
      {"2025-03-01T00:00:00.001Z", "2025-03-01T00:00:00Z", Case::emptyWindow},
  };
  testing::ScopedTimeZone zone("UTC");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.since.value_or("-")) + " " + std::string(c.until.value_or("-")));
    try {
      VocoraMCPAuditWindow::parse(c.since, c.until, at("2025-03-08T12:00:00Z"));
      ADD_FAILURE() << "accepted";
    } catch (const VocoraMCPAuditWindowError& e) {
      EXPECT_EQ(e.value(), c.expected);
    }
  }
}

// The sentence of each refusal names the end it is about by its parameter, as the C interface and
// the access command call it (since, --since).
TEST(AuditWindowTest, EachRefusalDescribesItselfInOneSentence) {
  using Error = VocoraMCPAuditWindowError;
  const struct {
    Error::Case value;
    std::vector<std::string_view> names;
  } cases[] = {
      {Error::invalidSince, {"(since)"}},
      {Error::invalidUntil, {"(until)"}},
      {Error::emptyWindow, {"(since)", "(until)"}},
  };
  const std::string unknown = Error(static_cast<Error::Case>(255)).description();
  for (const auto& c : cases) {
    const std::string sentence = Error(c.value).description();
    SCOPED_TRACE(sentence);
    EXPECT_NE(sentence, unknown);
    EXPECT_TRUE(sentence.starts_with("The ") && sentence.ends_with("."));
    for (const std::string_view name : c.names) EXPECT_NE(sentence.find(name), std::string::npos);
  }
}

}  // namespace
}  // namespace vocora
