// `vocora-mcp-access audit` over what real servers wrote: sessions with a known sequence of calls,
// then the built program's table and JSON, checked whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VocoraMCPKit/audit/VocoraMCPAuditEvent.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/hardening/ServerProcess.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/Process.h"
#include "tests/testing/TempDir.h"

namespace vocora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kServer = VOCORA_MCP_PROGRAM;
const std::string kAccess = VOCORA_MCP_ACCESS_PROGRAM;

std::string request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}\n";
}
const std::string kInitialize = request(1, "initialize", R"({"protocolVersion":"2025-06-18","capabilities":{}})");
std::string call(int id, const std::string& tool, const std::string& arguments) {
  return request(id, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
}

// India's time, five and a half hours ahead of UTC all year, written as the table shows it.
const std::map<std::string, std::string> kIndia = {{"TZ", "Asia/Kolkata"}};
std::string inIndia(double instant) {
  std::string text = formatTimestamp(instant + 5.5 * 3600).substr(0, 19);
  text[10] = ' ';
  return text;
}

// The first and the last event of each client identifier in the log.
struct Span {
  double first = 0;
  double last = 0;
};

TEST(AuditSessionTest, ShowsWhatRealSessionsDid) {
  DataHome home;
  nlohmann::json records = nlohmann::json::array();
  for (int n = 1; n <= 3; ++n) records.push_back(makeRecord("notes", "2025-03-01", n, 762'500'000.0 + n));
  writeDayFile(home.paths().transcriptRoot, "notes", "2025-03-01", makeDayFile("notes", "2025-03-01", records));
  const IssuedCredential desktop = home.issue("Claude Desktop");
  const IssuedCredential codex = home.issue("Codex");
  const IssuedCredential cursor = home.issue("Cursor");
  std::map<std::string, std::string> access = {{"XDG_DATA_HOME", home.path().string()}};

  // Claude Desktop: both tools, the query a search, then a limit the history store refuses, an error.
  const ProcessResult first = runProcess(
      {kServer, "serve"}, home.serverEnvironment(desktop),
      kInitialize + call(2, "list_transcript_apps", "{}") + call(3, "query_transcripts", R"({"limit":2,"text":"Hello"})") +
          call(4, "query_transcripts", R"({"limit":0})"));
  ASSERT_EQ(first.exitStatus, 0) << first.standardError;
  ASSERT_NE(first.standardOutput.find(R"("id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"code\":\"request_failed\")"),
            std::string::npos)
      << first.standardOutput;

  // Codex: a call, then revoked while its server runs, and refused at its next call.
  {
    ServerProcess server({kServer, "serve"}, home.serverEnvironment(codex));
    ASSERT_EQ(server.exchange(kInitialize + call(2, "query_transcripts", R"({"limit":1})"), 2).size(), 2u);
    ASSERT_EQ(runProcess({kAccess, "revoke", codex.clientId}, access).exitStatus, 0);
    const std::vector<std::string> refused = server.exchange(call(3, "query_transcripts", R"({"limit":1})"), 1);
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_NE(refused[0].find("authorization_unavailable"), std::string::npos) << refused[0];
    ASSERT_EQ(server.finish(), 0);
  }

  // Cursor: one call, then its credential discarded.
  ASSERT_EQ(runProcess({kServer, "serve"}, home.serverEnvironment(cursor),
                       kInitialize + call(2, "query_transcripts", R"({"limit":3})"))
                .exitStatus,
            0);
  ASSERT_EQ(runProcess({kAccess, "discard", cursor.clientId, "--yes"}, access).exitStatus, 0);

  // A start with an identifier nobody was issued.
  ASSERT_EQ(runProcess({kServer, "serve"}, home.serverEnvironment({"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", cursor.token}))
                .exitStatus,
            1);

  std::map<std::string, Span> spans;
  std::vector<double> instants;
  double searchedAt = 0;
  for (const std::string& line : home.auditLines()) {
    const VocoraMCPAuditEvent event = parseAuditLine(line).value();
    if (event.text == "Hello") searchedAt = event.occurredAt;
    auto [span, inserted] = spans.try_emplace(event.clientId, Span{event.occurredAt, event.occurredAt});
    span->second.last = event.occurredAt;
    instants.push_back(event.occurredAt);
  }
  ASSERT_EQ(instants.size(), 10u);
  // A damaged line at the end of the latest day file.
  std::vector<fs::path> dayFiles;
  for (const auto& entry : fs::directory_iterator(home.auditDirectory())) dayFiles.push_back(entry.path());
  std::sort(dayFiles.begin(), dayFiles.end());
  writeFile(dayFiles.back(), readFile(dayFiles.back()) + "{\"clientId\":\n");

  // The window from the first event to the last, both included.
  const std::string from = formatTimestamp(instants.front()), to = formatTimestamp(instants.back());
  access.insert(kIndia.begin(), kIndia.end());
  const ProcessResult table = runProcess({kAccess, "audit", "--since", from, "--until", to}, access);
  EXPECT_EQ(table.exitStatus, 0);
  EXPECT_EQ(table.standardError, "");
  const Span& d = spans.at(desktop.clientId);
  const Span& x = spans.at(codex.clientId);
  const Span& c = spans.at(cursor.clientId);
  EXPECT_EQ(table.standardOutput,
            "Audit log from " + inIndia(instants.front()) + " to " + inIndia(instants.back()) + " (local time)\n"
            "\n"
            "NAME                                  STATE      FIRST                LAST                 ALLOWED  DENIED  "
            "ERROR  RETURNED  SUMMARISED  SEARCHES  TOOLS\n" +
            cursor.clientId + "  discarded  " + inIndia(c.first) + "  " + inIndia(c.last) +
            "        2       0      0         3           0         0  query_transcripts (1), server_start (1)\n"
            "Codex                                 revoked    " + inIndia(x.first) + "  " + inIndia(x.last) +
            "        2       1      0         1           0         0  query_transcripts (2), server_start (1)\n"
            "Claude Desktop                        active     " + inIndia(d.first) + "  " + inIndia(d.last) +
            "        3       0      1         2           3         1  query_transcripts (2), list_transcript_apps (1), "
            "server_start (1)\n"
            "\n"
            "RETURNED: transcript records that query_transcripts handed out. SUMMARISED: records that "
            "list_transcript_apps\ncounted without handing them out. SEARCHES: query_transcripts calls with a search "
            "text (--json lists them).\n"
            "Events without a known credential: 1 (starts and calls with an identifier that no credential has).\n"
            "Damaged lines skipped: 1.\n");

  const ProcessResult json = runProcess({kAccess, "audit", "--since", from, "--until", to, "--json"}, access);
  EXPECT_EQ(json.exitStatus, 0);
  EXPECT_EQ(json.standardOutput,
            R"({"clients":[{"allowed":2,"clientId":")" + cursor.clientId + R"(","denied":0,"error":0,"firstAt":")" +
                formatTimestamp(c.first) + R"(","lastAt":")" + formatTimestamp(c.last) +
                R"(","recordsReturned":3,"recordsSummarised":0,"searches":[],"state":"discarded",)"
                R"("tools":{"query_transcripts":1,"server_start":1}},)"
                R"({"allowed":2,"clientId":")" + codex.clientId + R"(","denied":1,"displayName":"Codex","error":0,)"
                R"("firstAt":")" + formatTimestamp(x.first) + R"(","lastAt":")" + formatTimestamp(x.last) +
                R"(","recordsReturned":1,"recordsSummarised":0,"searches":[],"state":"revoked",)"
                R"("tools":{"query_transcripts":2,"server_start":1}},)"
                R"({"allowed":3,"clientId":")" + desktop.clientId +
                R"(","denied":0,"displayName":"Claude Desktop","error":1,"firstAt":")" + formatTimestamp(d.first) +
                R"(","lastAt":")" + formatTimestamp(d.last) +
                R"(","recordsReturned":2,"recordsSummarised":3,"searches":[{"calls":1,"firstAt":")" +
                formatTimestamp(searchedAt) + R"(","lastAt":")" + formatTimestamp(searchedAt) +
                R"(","recordsReturned":2,"text":"Hello"}],"state":"active",)"
                R"("tools":{"list_transcript_apps":1,"query_transcripts":2,"server_start":1}}],)"
                R"("from":")" + from + R"(","skippedLines":1,"to":")" + to + R"(","unknownClients":1})" "\n");

  // A millisecond less at either end leaves out the events of the first and the last millisecond.
  const std::string later = formatTimestamp(instants.front() + 0.001);
  const std::string earlier = formatTimestamp(instants.back() - 0.001);
  const ProcessResult inner = runProcess({kAccess, "audit", "--json", "--since", later, "--until", earlier}, access);
  ASSERT_EQ(inner.exitStatus, 0) << inner.standardError;
  const auto narrower = nlohmann::json::parse(inner.standardOutput);
  std::int64_t counted = narrower["unknownClients"];
  for (const auto& client : narrower["clients"]) {
    counted += client["allowed"].get<std::int64_t>() + client["denied"].get<std::int64_t>() +
               client["error"].get<std::int64_t>();
  }
  EXPECT_EQ(counted, std::count_if(instants.begin(), instants.end(), [&](double t) {
              return t >= *parseTimestamp(later) && t <= *parseTimestamp(earlier);
            }));
  EXPECT_LE(counted, 8);

  // A day file that is a link is refused, not followed.
  const fs::path moved = home.path() / "moved.ndjson";
  fs::rename(dayFiles.back(), moved);
  fs::create_symlink(moved, dayFiles.back());
  const ProcessResult linked = runProcess({kAccess, "audit", "--since", from, "--until", to}, access);
  EXPECT_EQ(linked.exitStatus, 1);
  EXPECT_EQ(linked.standardOutput, "");
  EXPECT_EQ(linked.standardError, "vocora-mcp-access: Something other than a plain folder or file, such as a symbolic "
                                  "link, is at \"" + dayFiles.back().string() +
                                  "\", so the audit log was not read; move it away and try again.\n");

  // No audit folder at all.
  fs::remove_all(home.auditDirectory());
  const ProcessResult empty = runProcess({kAccess, "audit", "--since", from, "--until", to}, access);
  EXPECT_EQ(empty.exitStatus, 0);
  EXPECT_EQ(empty.standardOutput, "Audit log from " + inIndia(instants.front()) + " to " + inIndia(instants.back()) +
                                      " (local time)\n\nNo credential was used in this window.\n");
}

}  // namespace
}  // namespace vocora::testing
