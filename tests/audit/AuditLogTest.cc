#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/testing/CrashStates.h"
#include "tests/testing/ProcessTesting.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using testing::permissionsOf;
using testing::readFile;
using testing::thrownBy;

double at(const char* text) { return *parseTimestamp(text); }

VocoraMCPAuditEvent serverStart(std::string clientId, double occurredAt) {
  return {std::move(clientId), "server_start", occurredAt, "allowed", std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt, std::nullopt};
}

std::vector<std::string> linesOf(const std::string& content) {
  std::vector<std::string> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AuditLogTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path accessRoot = tmp / "MCP" / "v1";
  fs::path auditDirectory = accessRoot / "audit";
  VocoraMCPAuditLog log{accessRoot};
};

TEST(AuditLineTest, CompactSortedAndOnlyPresentKeys) {
  const double instant = at("2025-03-01T23:59:59.999Z");
  const struct {
    const char* name;
    VocoraMCPAuditEvent event;
    std::string line;
  } cases[] = {
      {"allowed server start", serverStart("0A1B2C3D-0000-4000-8000-00000000000A", instant),
       R"({"clientId":"0A1B2C3D-0000-4000-8000-00000000000A","occurredAt":"2025-03-01T23:59:59.999Z",)"
       R"("result":"allowed","tool":"server_start"})"},
      {"every field",
       {"c", "query_transcripts", instant, "error", 8, "2025-03-01T00:00:00+08:00", "2025-03-02T00:00:00Z", 0,
        "request_failed", "\"quarterly report\" Café"},
       R"({"bundleIdentifierCount":0,"clientId":"c","endedAtBefore":"2025-03-02T00:00:00Z",)"
       R"("occurredAt":"2025-03-01T23:59:59.999Z","reasonCode":"request_failed","result":"error",)"
       R"("returnedRecordCount":8,"startedAtOrAfter":"2025-03-01T00:00:00+08:00",)"
       R"("text":"\"quarterly report\" Café","tool":"query_transcripts"})"},
      {"slash unescaped, quote and controls escaped",
       serverStart("a/b \"q\" \x01\n\t\\ Grüße", instant),
       R"({"clientId":"a/b \"q\" \u0001\n\t\\ Grüße","occurredAt":"2025-03-01T23:59:59.999Z",)"
       R"("result":"allowed","tool":"server_start"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(auditLine(c.event), c.line);
    EXPECT_EQ(parseAuditLine(c.line), c.event);
  }
}

TEST(AuditLineTest, IllFormedClientIdentifierIsStillRecorded) {
  const std::string line = auditLine(serverStart("id\xFF", 0));
  EXPECT_EQ(parseAuditLine(line)->clientId, "id\uFFFD");
}

TEST(AuditLineTest, ParsingNeedsTheFourRequiredKeys) {
  const char* const lines[] = {
      R"({"occurredAt":"2025-03-01T00:00:00.000Z","result":"allowed","tool":"server_start"})",
      R"({"clientId":"c","result":"allowed","tool":"server_start"})",
      R"({"clientId":"c","occurredAt":"yesterday","result":"allowed","tool":"server_start"})",
      R"({"clientId":"c","occurredAt":"2025-03-01T00:00:00.000Z","tool":"server_start"})",
      R"({"clientId":"c","occurredAt":"2025-03-01T00:00:00.000Z","result":"allowed"})",
      R"({"clientId":1,"occurredAt":"2025-03-01T00:00:00.000Z","result":"allowed","tool":"server_start"})",
      R"(["c"])",
      "{",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parseAuditLine(line), std::nullopt);
  }
  const auto withNulls = parseAuditLine(
      R"({"clientId":"c","occurredAt":"2025-03-01T00:00:00Z","result":"allowed","tool":"t","reasonCode":null,)"
      R"("returnedRecordCount":null})");
  VocoraMCPAuditEvent expected = serverStart("c", at("2025-03-01T00:00:00Z"));
  expected.tool = "t";
  EXPECT_EQ(withNulls, expected);
}

TEST_F(AuditLogTest, DayFileIsTheUtcDateWhateverTheTimeZone) {
  const struct {
    const char* occurredAt;
    const char* day;
  } cases[] = {
      {"2025-03-01T23:59:59.999Z", "2025-03-01"},
      {"2025-03-02T00:00:00.000Z", "2025-03-02"},
      {"2025-03-02T00:30:00+01:00", "2025-03-01"},  // half past midnight one hour east of UTC
      {"2000-12-31T23:59:59.999Z", "2000-12-31"},   // before the reference instant
  };
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Adak", "Europe/Paris"}) {
    testing::ScopedTimeZone timeZone(zone);
    fs::remove_all(accessRoot);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.occurredAt);
      const auto event = serverStart(zone, at(c.occurredAt));
      log.append(event);
      const fs::path file = auditDirectory / (std::string(c.day) + ".ndjson");
      EXPECT_EQ(log.dayFile(event.occurredAt), file);
      ASSERT_TRUE(fs::exists(file));
      EXPECT_EQ(linesOf(readFile(file)).back(), auditLine(event));
    }
    EXPECT_EQ(testing::entryNames(auditDirectory),
              (std::set<std::string>{"2000-12-31.ndjson", "2025-03-01.ndjson", "2025-03-02.ndjson"}));
  }
}

TEST_F(AuditLogTest, FirstEventCreatesOwnerOnlyTree) {
  testing::ScopedUmask umask(022);
  const auto event = serverStart("c", at("2025-03-01T08:00:00Z"));
  log.append(event);
  log.append(event);
  EXPECT_EQ(permissionsOf(accessRoot), 0700);
  EXPECT_EQ(permissionsOf(auditDirectory), 0700);
  const fs::path file = auditDirectory / "2025-03-01.ndjson";
  EXPECT_EQ(permissionsOf(file), 0600);
  EXPECT_EQ(readFile(file), auditLine(event) + "\n" + auditLine(event) + "\n");
}

TEST_F(AuditLogTest, DayFilePlaceAndDirectoryPlace) {
  const double instant = at("2025-03-01T08:00:00Z");
  const fs::path file = auditDirectory / "2025-03-01.ndjson";
  const fs::path victim = tmp / "victim.ndjson";
  const struct {
    const char* name;
    std::function<void()> place;
    const char* expected;
  } cases[] = {
      {"link at the day file",
       [&] {
         fs::create_directories(auditDirectory);
         fs::create_symlink(victim, file);
       },
       "errno:ELOOP"},
      {"world-readable day file",
       [&] {
         testing::writeFile(file, "");
         fs::permissions(file, fs::perms(0644));
         fs::permissions(auditDirectory, fs::perms(0755));
       },
       "nothing"},
      {"regular file at the audit directory", [&] { testing::writeFile(auditDirectory, "x"); }, "errno:EEXIST"},
      {"link at the audit directory",
       [&] {
         fs::create_directories(accessRoot);
         fs::create_directory_symlink(tmp.path(), auditDirectory);
       },
       "storage:invalidPrivatePath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(accessRoot);
    testing::writeFile(victim, "victim\n");
    c.place();
    EXPECT_EQ(thrownBy([&] { log.append(serverStart("c", instant)); }), c.expected);
    EXPECT_EQ(readFile(victim), "victim\n");
    if (std::string_view(c.expected) == "nothing") {
      EXPECT_EQ(permissionsOf(file), 0600);
      EXPECT_EQ(permissionsOf(auditDirectory), 0700);
    }
  }
}

// Every line an append reported written survives a power cut from then on: the first of the log
// (which creates the folders), a later one, the first of another day's file. A later line of a
// file this log has written to costs one sync.
TEST_F(AuditLogTest, EveryReportedLineSurvivesAPowerCut) {
  const VocoraMCPAuditEvent events[] = {
      serverStart("a", at("2025-03-01T12:00:00Z")),
      serverStart("b", at("2025-03-01T12:00:01Z")),
      serverStart("c", at("2025-03-02T00:00:00Z")),
  };
  testing::CrashRecorder recorder({{"tmp", tmp.path()}});
  std::vector<std::size_t> returned;  // calls done when each append returned
  for (const VocoraMCPAuditEvent& event : events) {
    log.append(event);
    returned.push_back(recorder.mark());
  }
  recorder.stop();
  for (std::size_t i = 0; i < std::size(events); ++i) {
    for (const testing::CrashState& state : recorder.powerCutsAfter(returned[i])) {
      SCOPED_TRACE(state.label);
      for (std::size_t j = 0; j <= i; ++j) {
        const std::string content = state.image.file(log.dayFile(events[j].occurredAt)).value_or("");
        EXPECT_NE(content.find(auditLine(events[j]) + "\n"), std::string::npos) << "line " << j;
      }
    }
  }
  const auto& calls = recorder.calls();
  EXPECT_EQ(std::count_if(calls.begin() + returned[0], calls.begin() + returned[1],
                          [](const std::string& call) { return call.starts_with("sync "); }),
            1);
}

// A day file removed (by the person, say) and created again by the next append is another file,
// whose entry must reach the drive too, even when the file system gives it the old one's inode.
TEST_F(AuditLogTest, ADayFileCreatedAgainIsSyncedIntoItsFolderAgain) {
  const VocoraMCPAuditEvent first = serverStart("a", at("2025-03-01T12:00:00Z"));
  const VocoraMCPAuditEvent second = serverStart("b", at("2025-03-01T12:00:01Z"));
  log.append(first);
  fs::remove(log.dayFile(first.occurredAt));
  testing::CrashRecorder recorder({{"tmp", tmp.path()}});
  log.append(second);
  recorder.stop();
  for (const testing::CrashState& state : recorder.powerCutsAfter()) {
    SCOPED_TRACE(state.label);
    EXPECT_EQ(state.image.file(log.dayFile(second.occurredAt)), auditLine(second) + "\n");
  }
}

// Several processes append many lines each to the same day file at once; afterwards every line
// parses and none is missing.
TEST_F(AuditLogTest, ConcurrentProcessesNeverInterleaveLines) {
  constexpr int kProcesses = 4;
  constexpr int kLinesEach = 300;
  const double instant = at("2025-03-01T12:00:00Z");
  // Long lines make a torn or interleaved write far more likely to show.
  const std::string padding(4000, 'p');

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(testing::forkChild([&, p] {
      VocoraMCPAuditLog own(accessRoot);
      for (int i = 0; i < kLinesEach; ++i) {
        own.append({"process-" + std::to_string(p), "query_transcripts", instant, "allowed", i, padding,
                    std::nullopt, p, std::nullopt, std::nullopt});
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(testing::waitForChild(child), 0);

  const std::string content = readFile(auditDirectory / "2025-03-01.ndjson");
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  std::map<std::string, std::set<std::int64_t>> seen;
  int unparsable = 0;
  for (const std::string& line : linesOf(content)) {
    const auto event = parseAuditLine(line);
    if (!event || event->startedAtOrAfter != padding || !event->returnedRecordCount) {
      ++unparsable;
      continue;
    }
    seen[event->clientId].insert(*event->returnedRecordCount);
  }
  EXPECT_EQ(unparsable, 0);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProcesses));
  for (const auto& [client, counts] : seen) {
    SCOPED_TRACE(client);
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(kLinesEach));
    EXPECT_EQ(*counts.begin(), 0);
    EXPECT_EQ(*counts.rbegin(), kLinesEach - 1);
  }
}

}  // namespace
}  // namespace vocora
