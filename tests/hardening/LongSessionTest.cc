// One server process answering 100,000 mixed requests in one session. Every response must be
// exactly the one the first round got (the history does not change, so neither may the answers),
// every decision must leave one audit line, and the resident memory at the end must be what it was
// after the first thousand requests: the session keeps nothing per request.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "tests/hardening/ServerProcess.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"

namespace vocora {
namespace {

using nlohmann::json;

const std::string kProgram = VOCORA_MCP_PROGRAM;

// One round of the mix: every kind of line the session handles, ten requests in all, nine of them
// answered, four of them decisions that the audit log records.
struct Round {
  std::string input;
  std::size_t responses = 0;
  std::size_t decisions = 0;
};

Round makeRound(const std::string& cursor) {
  const auto call = [](int id, const std::string& tool, const json& arguments) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}.dump();
  };
  const std::vector<std::pair<std::string, bool>> lines = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})", false},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false},
      {R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})", false},
      {call(3, "list_transcript_apps", json::object()), true},
      {call(4, "query_transcripts", {{"limit", 2}, {"bundleIdentifiers", {"com.example.notes"}}}), true},
      {call(5, "query_transcripts", {{"cursor", cursor}, {"limit", 2}}), true},
      {call(6, "query_transcripts", {{"limit", 0}}), true},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", false},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping"})", false},
      {R"({"jsonrpc":"2.0","id":9,"method":)", false},
  };
  Round round;
  for (const auto& [line, decision] : lines) {
    round.input += line + "\n";
    if (line.find("\"id\"") != std::string::npos || line.back() == ':') ++round.responses;
    if (decision) ++round.decisions;
  }
  return round;
}

TEST(LongSessionTest, HundredThousandRequestsKeepAnswersAuditAndMemoryFlat) {
  constexpr std::size_t kRequests = 100'000;
  constexpr std::size_t kRoundsPerBatch = 100;  // 1,000 requests
  testing::DataHome home;
  json records = json::array();
  for (int i = 0; i < 6; ++i) {
    records.push_back(testing::makeRecord("notes", "2025-03-01", i + 1, 762'500'000 + 60 * i, "com.example.notes",
                                          "note " + std::to_string(i)));
  }
  testing::writeDayFile(home.paths().transcriptRoot, "notes", "2025-03-01", testing::makeDayFile("notes", "2025-03-01", records));
  const auto credential = home.issue();
  // A cursor behind the second-newest record, as a client would hold after its first page.
  const std::string cursor = "eyJ2IjoxLCJlbmRlZEF0Ijo3NjI1MDAyNDAsImlkIjoiMDAwMDAwMDAtMDAwMC00MDAwLTgwMDAtMDAwMDAwMDAwMDA1Iiwib3JkZXIiOiJkZXNjZW5kaW5nIn0";

  std::map<std::string, std::string> environment = home.serverEnvironment(credential);
  // Under AddressSanitizer freed memory waits in a quarantine before reuse; a small one keeps the
  // resident size about the program's own memory.
  // (The setting means nothing to a program built without it.)
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] = (asan != nullptr ? std::string(asan) + ":" : std::string()) + "quarantine_size_mb=4";
  testing::ServerProcess server({kProgram, "serve"}, environment);

  const Round round = makeRound(cursor);
  std::string batch;
  for (std::size_t i = 0; i < kRoundsPerBatch; ++i) batch += round.input;
  const std::size_t requestsPerBatch = kRoundsPerBatch * 10;

  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> expected;  // the first round's answers
  long residentAtStart = 0;
  long residentPeak = 0;
  for (std::size_t sent = 0; sent < kRequests; sent += requestsPerBatch) {
    const std::vector<std::string> lines = server.exchange(batch, kRoundsPerBatch * round.responses);
    ASSERT_EQ(lines.size(), kRoundsPerBatch * round.responses) << "after " << sent << " requests";
    if (expected.empty()) {
      expected.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(round.responses));
      for (const std::string& line : expected) ASSERT_TRUE(json::accept(line)) << line;
      // The cursor's page and the filtered page hold records; the bad limit is a tool error.
      EXPECT_EQ(json::parse(expected[3])["result"]["structuredContent"]["records"].size(), 2u);
      EXPECT_EQ(json::parse(expected[4])["result"]["structuredContent"]["records"][0]["id"], testing::recordId(4));
      EXPECT_TRUE(json::parse(expected[5])["result"]["isError"].get<bool>());
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] != expected[i % round.responses]) {
        FAIL() << "response " << sent / 10 * round.responses + i << " differs: " << lines[i];
      }
    }
    const long resident = server.residentKilobytes();
    if (sent == 0) residentAtStart = resident;
    residentPeak = std::max(residentPeak, resident);
  }
  const long residentAtEnd = server.residentKilobytes();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(server.remainingOutput(), "");

  const std::vector<std::string> audit = home.auditLines();
  const std::size_t decisions = 1 + kRequests / 10 * round.decisions;  // the start check, then the tool calls
  EXPECT_EQ(audit.size(), decisions);
  std::size_t allowed = 0;
  for (const std::string& line : audit) {
    const json event = json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    allowed += event["result"] == "allowed";
  }
  EXPECT_EQ(allowed, 1 + kRequests / 10 * 3);

  std::cout << "long session: " << kRequests << " requests, " << kRequests / 10 * round.responses << " responses, "
            << audit.size() << " audit lines in " << seconds << " s; resident " << residentAtStart << " kB after "
            << requestsPerBatch << " requests, " << residentAtEnd << " kB at the end, peak " << residentPeak << " kB\n";
  RecordProperty("residentStartKilobytes", std::to_string(residentAtStart));
  RecordProperty("residentEndKilobytes", std::to_string(residentAtEnd));
  // A leak of even 64 bytes a request would add more than 6 MB.
  EXPECT_LT(residentAtEnd - residentAtStart, 4 * 1024) << "kB grown";
}

}  // namespace
}  // namespace vocora
