// `vocora-mcp-access audit` in this process, over a hand-made log and a fixed clock.
#include "VocoraMCPAccess/AuditCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"
#include "tests/access/AccessCommandsFixture.h"
#include "tests/testing/AccessFixture.h"
#include "tests/testing/ProcessTesting.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

const std::string kDiscarded = "0A1B2C3D-0000-4000-8000-00000000D15C";
const std::string kSynopsis = "audit [--since DURATION|DATE] [--until DATE] [--client CLIENT_ID] [--json]";

std::string usageLine(const std::string& synopsis) {
  return "Usage: vocora-mcp-access " + synopsis + "\nRun 'vocora-mcp-access help audit' for more.\n";
}

VocoraMCPAuditEvent event(const std::string& clientId, const char* tool, const char* occurredAt, const char* result,
                          std::optional<std::int64_t> returned = std::nullopt,
                          std::optional<std::string> text = std::nullopt) {
  return {clientId, tool, *parseTimestamp(occurredAt), result, returned, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::move(text)};
}

// The clock reads 2025-03-01T08:15:30.250Z, so the default window starts at 2025-02-22T08:15:30.250Z;
// the person's time zone is India's, five and a half hours ahead of UTC, all year.
class AuditCommandTest : public AccessCommandsTest {
 protected:
  AuditCommandTest() {
    nlohmann::json accented = testing::makeAccessRecord(1);
    accented["displayName"] = "Caf\u00e9 Agent";
    nlohmann::json revoked = testing::makeAccessRecord(2);
    revoked["createdAt"] = "2025-01-01T00:00:00.000Z";
    revoked["revokedAt"] = "2025-02-26T12:00:00.000Z";
    testing::writeAccessState(home_.paths().accessRoot, testing::makeAccessState(true, {accented, revoked}));
    const std::string c1 = testing::accessClientId(1), c2 = testing::accessClientId(2);
    const VocoraMCPAuditLog log(home_.paths());
    for (const VocoraMCPAuditEvent& e : {
             event(c1, "server_start", "2025-02-22T08:15:30.249Z", "allowed"),  // a millisecond too early
             event(c1, "server_start", "2025-02-22T08:15:30.250Z", "allowed"),  // the window's first instant
             event(c1, "query_transcripts", "2025-02-28T20:00:00.000Z", "allowed", 1234567, "quarterly report"),
             event(c1, "list_transcript_apps", "2025-02-28T20:00:01.000Z", "allowed", 98765),
             event(c1, "query_transcripts", "2025-03-01T08:15:30.250Z", "error", std::nullopt,  // its last instant
                   "quarterly report"),
             event(c2, "server_start", "2025-02-25T00:00:00.000Z", "allowed"),
             event(c2, "query_transcripts", "2025-02-26T23:59:59.999Z", "denied"),
             event(kDiscarded, "query_transcripts", "2025-02-27T10:00:00.000Z", "allowed", 12, "\"Anna\" Friday"),
             event("00000000-0000-4000-8000-0000000000FF", "server_start", "2025-02-27T11:00:00.000Z", "denied"),
             event("not-an-id", "server_start", "2025-02-27T11:00:01.000Z", "denied"),
         }) {
      log.append(e);
    }
    testing::writeFile(log.auditDirectory() / "2025-02-28.ndjson",
                       testing::readFile(log.auditDirectory() / "2025-02-28.ndjson") + "{\"clientId\":\n");
  }

  testing::ScopedTimeZone zone_{"Asia/Kolkata"};
};

TEST_F(AuditCommandTest, TableInLocalTime) {
  const Outcome outcome = run({"audit"});
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "Audit log from 2025-02-22 13:45:30 to 2025-03-01 13:45:30 (local time)\n"
            "\n"
            "NAME                                  STATE      FIRST                LAST                 ALLOWED  DENIED  "
            "ERROR   RETURNED  SUMMARISED  SEARCHES  TOOLS\n"
            "Caf\u00e9 Agent                            active     2025-02-22 13:45:30  2025-03-01 13:45:30        3       0  "
            "    1  1,234,567      98,765         2  query_transcripts (2), list_transcript_apps (1), server_start (1)\n"
            "0a1b2c3d-0000-4000-8000-00000000d15c  discarded  2025-02-27 15:30:00  2025-02-27 15:30:00        1       0  "
            "    0         12           0         1  query_transcripts (1)\n"
            "Client 2                              revoked    2025-02-25 05:30:00  2025-02-27 05:29:59        1       1  "
            "    0          0           0         0  query_transcripts (1), server_start (1)\n"
            "\n"
            "RETURNED: transcript records that query_transcripts handed out. SUMMARISED: records that "
            "list_transcript_apps\ncounted without handing them out. SEARCHES: query_transcripts calls with a search "
            "text (--json lists them).\n"
            "Events without a known credential: 2 (starts and calls with an identifier that no credential has).\n"
            "Damaged lines skipped: 1.\n");
}

TEST_F(AuditCommandTest, JsonForScripts) {
  const Outcome outcome = run({"audit", "--json", "--since", "2025-02-27", "--until", "2025-02-27"});
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  // The local day 2025-02-27 is 2025-02-26T18:30:00Z to 2025-02-27T18:29:59.999Z.
  EXPECT_EQ(outcome.out,
            R"({"clients":[)"
            R"({"allowed":1,"clientId":"0a1b2c3d-0000-4000-8000-00000000d15c","denied":0,"error":0,)"
            R"("firstAt":"2025-02-27T10:00:00.000Z","lastAt":"2025-02-27T10:00:00.000Z","recordsReturned":12,)"
            R"("recordsSummarised":0,"searches":[{"calls":1,"firstAt":"2025-02-27T10:00:00.000Z",)"
            R"("lastAt":"2025-02-27T10:00:00.000Z","recordsReturned":12,"text":"\"Anna\" Friday"}],)"
            R"("state":"discarded","tools":{"query_transcripts":1}},)"
            R"({"allowed":0,"clientId":"00000000-0000-4000-8000-000000000002","denied":1,"displayName":"Client 2",)"
            R"("error":0,"firstAt":"2025-02-26T23:59:59.999Z","lastAt":"2025-02-26T23:59:59.999Z",)"
            R"("recordsReturned":0,"recordsSummarised":0,"searches":[],"state":"revoked",)"
            R"("tools":{"query_transcripts":1}}],)"
            R"("from":"2025-02-26T18:30:00.000Z","skippedLines":0,"to":"2025-02-27T18:29:59.999Z","unknownClients":2})"
            "\n");
}

TEST_F(AuditCommandTest, OneClientOrNone) {
  Outcome outcome = run({"audit", "--client", "00000000-0000-4000-8000-000000000002", "--since", "2w"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "Audit log from 2025-02-15 13:45:30 to 2025-03-01 13:45:30 (local time)\n"
            "\n"
            "NAME      STATE    FIRST                LAST                 ALLOWED  DENIED  ERROR  RETURNED  SUMMARISED  "
            "SEARCHES  TOOLS\n"
            "Client 2  revoked  2025-02-25 05:30:00  2025-02-27 05:29:59        1       1      0         0           0  "
            "       0  query_transcripts (1), server_start (1)\n"
            "\n"
            "RETURNED: transcript records that query_transcripts handed out. SUMMARISED: records that "
            "list_transcript_apps\ncounted without handing them out. SEARCHES: query_transcripts calls with a search "
            "text (--json lists them).\n"
            "Damaged lines skipped: 1.\n");

  outcome = run({"audit", "--since", "2025-03-02T00:00:00Z", "--until", "2025-03-09"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "Audit log from 2025-03-02 05:30:00 to 2025-03-09 23:59:59 (local time)\n\n"
            "No credential was used in this window.\n");

  fs::remove_all(home_.auditDirectory());
  outcome = run({"audit"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "Audit log from 2025-02-22 13:45:30 to 2025-03-01 13:45:30 (local time)\n\n"
            "No credential was used in this window.\n");
  EXPECT_FALSE(fs::exists(home_.auditDirectory()));
}

TEST_F(AuditCommandTest, RefusalsSayWhy) {
  const fs::path dayFile = home_.auditDirectory() / "2025-02-28.ndjson";
  const fs::path moved = home_.auditDirectory().parent_path() / "moved.ndjson";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void()> place;
    int status;
    std::string err;
  } cases[] = {
      {"a bad start", {"audit", "--since", "7"}, [] {}, 2,
       "vocora-mcp-access: The start of the window (since) takes a duration such as 7d, 36h or 2w, a date such as "
       "2025-03-01, or a date and time such as 2025-03-01T08:00:00Z.\n" + usageLine(kSynopsis)},
      {"a bad end", {"audit", "--until", "yesterday"}, [] {}, 2,
       "vocora-mcp-access: The end of the window (until) takes a date such as 2025-03-07 or a date and time such as "
       "2025-03-07T18:00:00Z.\n" + usageLine(kSynopsis)},
      {"an empty window", {"audit", "--since", "2025-03-02", "--until", "2025-03-01"}, [] {}, 2,
       "vocora-mcp-access: The window is empty: its start (since) lies after its end (until).\n" +
           usageLine(kSynopsis)},
      {"no client identifier", {"audit", "--client", "codex"}, [] {}, 2,
       "vocora-mcp-access: \"codex\" is not a client identifier; those look like 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d, "
       "and 'vocora-mcp-access list' shows them.\n" + usageLine(kSynopsis)},
      {"a damaged access file", {"audit"}, [&] { testing::writeFile(stateFile(), "{"); }, 1,
       "vocora-mcp-access: The access file access.json is damaged or of an unknown format, so nothing was changed; "
       "repair it, or remove it to start over with access off and no credentials.\n"},
      {"a day file that is a link", {"audit"},
       [&] {
         fs::rename(dayFile, moved);
         fs::create_symlink(moved, dayFile);
       },
       1,
       "vocora-mcp-access: Something other than a plain folder or file, such as a symbolic link, is at \"" +
           dayFile.string() + "\", so the audit log was not read; move it away and try again.\n"},
  };
  // In this order: a damaged access file stays, and the link is found before it is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.place();
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
}  // namespace vocora::access
