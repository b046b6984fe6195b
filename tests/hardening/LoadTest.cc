// Eight server processes serving at once over one data home while vocora-mcp-access issues, revokes
// and discards credentials in a loop beside them, and revokes half of the servers' own credentials
// under them. Every response must be well-formed and either data or a clean refusal; a server refused
// once stays refused; every audit line parses and there is one per decision; and access.json, read
// in a loop by a watcher as well, is never seen broken.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "tests/hardening/ServerProcess.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/Process.h"

namespace vocora {
namespace {

using nlohmann::json;

const std::string kProgram = VOCORA_MCP_PROGRAM;
const std::string kAccessProgram = VOCORA_MCP_ACCESS_PROGRAM;

constexpr int kServers = 8;
constexpr int kRevokedServers = 4;     // servers 0 to 3 lose their credential mid-run
constexpr int kChurn = 40;             // credentials issued, revoked and discarded beside them
constexpr int kMinimumRounds = 150;    // per server; each round: a listing, a query and a ping

// What one server saw.
struct ServerLog {
  int data = 0;
  int refusals = 0;
  bool refusedThenServed = false;   // data after a refusal: a revocation undone, which never happens
  std::vector<std::string> faults;  // anything that is neither data nor a clean refusal
};

// Judges one tools/call response line: "data", "refused", or a description of what is wrong.
std::string judge(const std::string& line, int id, std::size_t expectedRecords) {
  const json response = json::parse(line, nullptr, false);
  if (!response.is_object() || response.value("jsonrpc", "") != "2.0" || response.value("id", -1) != id ||
      !response.contains("result")) {
    return "malformed: " + line;
  }
  const json& result = response["result"];
  if (!result.value("isError", false)) {
    const json& content = result["structuredContent"];
    if (content.contains("records") && content["records"].size() != expectedRecords) return "records lost: " + line;
    if (content.contains("applications") && content["applications"].size() != 1) return "applications lost: " + line;
    return "data";
  }
  const json error = json::parse(result["content"][0]["text"].get<std::string>(), nullptr, false);
  if (error == json{{"code", "authorization_unavailable"}, {"message", "Authorization is unavailable."}}) return "refused";
  return "unclean failure: " + line;
}

TEST(LoadTest, EightServersWhileCredentialsChange) {
  testing::DataHome home;
  json records = json::array();
  for (int i = 0; i < 5; ++i) records.push_back(testing::makeRecord("notes", "2025-03-01", i + 1, 762'500'000 + 60 * i));
  testing::writeDayFile(home.paths().transcriptRoot, "notes", "2025-03-01", testing::makeDayFile("notes", "2025-03-01", records));
  std::vector<testing::IssuedCredential> credentials;
  for (int i = 0; i < kServers; ++i) credentials.push_back(home.issue("Server " + std::to_string(i)));

  std::vector<std::unique_ptr<testing::ServerProcess>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<testing::ServerProcess>(std::vector<std::string>{kProgram, "serve"},
                                                                home.serverEnvironment(credentials[i])));
  }

  std::atomic<bool> stop{false};          // the issuer is done
  std::atomic<bool> clientsDone{false};
  std::atomic<int> ready{0};   // servers past their start check
  std::atomic<int> served{0};  // rounds answered, across servers
  std::atomic<int> issued{0};
  std::atomic<int> stateReads{0};
  std::vector<std::string> issuerFaults, watcherFaults;

  // The user's side: vocora-mcp-access issues a credential, revokes and discards it, over and over,
  // and four times revokes one of the running servers' credentials. Every command must succeed.
  // The servers are asked until this is done.
  std::thread issuer([&] {
    const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", home.path().string()}};
    const auto access = [&](const std::vector<std::string>& arguments) {
      std::vector<std::string> argv = {kAccessProgram};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      const testing::ProcessResult result = testing::runProcess(argv, environment);
      if (result.exitStatus != 0) {
        throw std::runtime_error(arguments[0] + " failed: " + result.standardError);
      }
      return result.standardOutput;
    };
    while (ready < kServers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    try {
      for (int i = 1; i <= kChurn; ++i) {
        // Paced by the servers' progress, so that the changes are spread over the whole run.
        while (served < (i - 1) * kServers * kMinimumRounds / kChurn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const json configuration = json::parse(access({"issue", "--name", "Churn " + std::to_string(i), "--format", "json"}));
        const std::string clientId =
            configuration["mcpServers"]["olvane_fennic_lorrow_history"]["env"]["VOCORA_MCP_CLIENT_ID"].get<std::string>();
        access({"revoke", clientId});
        access({"discard", clientId});
        ++issued;
        // Halfway through each quarter of the run, so that every revocation has churn after it.
        if (const int step = kChurn / kRevokedServers; i % step == step / 2) access({"revoke", credentials[i / step].clientId});
      }
    } catch (const std::exception& error) {
      issuerFaults.push_back(error.what());
    }
    stop = true;
  });
  std::thread watcher([&] {
    const auto file = home.paths().accessRoot / "access.json";
    while (!clientsDone) {
      const json state = json::parse(testing::readFile(file), nullptr, false);
      if (!state.is_object() || !state.contains("authorizations")) watcherFaults.push_back("broken access.json");
      ++stateReads;
    }
  });

  std::vector<ServerLog> logs(kServers);
  std::vector<std::thread> clients;
  for (int s = 0; s < kServers; ++s) {
    clients.emplace_back([&, s] {
      ServerLog& log = logs[s];
      // A server answers only once its start check has passed.
      const std::vector<std::string> first = servers[s]->exchange(R"({"jsonrpc":"2.0","id":"up","method":"ping"})" "\n", 1);
      ++ready;
      if (first != std::vector<std::string>{R"({"id":"up","jsonrpc":"2.0","result":{}})"}) {
        log.faults.push_back("no start");
        return;
      }
      for (int round = 0; round < kMinimumRounds || !stop; ++round) {
        // Kept in step with the issuer, so that the run's length does not depend on its speed.
        while (!stop && served >= (issued + 1) * kServers * kMinimumRounds / kChurn + kServers) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int id = round * 3;
        const std::string input =
            json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "list_transcript_apps"}}}}.dump() + "\n" +
            json{{"jsonrpc", "2.0"}, {"id", id + 1}, {"method", "tools/call"},
                 {"params", {{"name", "query_transcripts"}, {"arguments", {{"limit", 3}}}}}}.dump() + "\n" +
            json{{"jsonrpc", "2.0"}, {"id", id + 2}, {"method", "ping"}}.dump() + "\n";
        const std::vector<std::string> lines = servers[s]->exchange(input, 3);
        if (lines.size() != 3) {
          log.faults.push_back("missing responses in round " + std::to_string(round));
          return;
        }
        for (int k = 0; k < 2; ++k) {
          const std::string verdict = judge(lines[k], id + k, 3);
          if (verdict == "data") {
            log.refusedThenServed |= log.refusals > 0;
            ++log.data;
          } else if (verdict == "refused") {
            ++log.refusals;
          } else {
            log.faults.push_back(verdict);
          }
        }
        if (lines[2] != R"({"id":)" + std::to_string(id + 2) + R"(,"jsonrpc":"2.0","result":{}})") log.faults.push_back(lines[2]);
        ++served;
      }
    });
  }
  issuer.join();
  for (std::thread& client : clients) client.join();
  clientsDone = true;
  watcher.join();

  int decisions = 0;
  for (int s = 0; s < kServers; ++s) {
    SCOPED_TRACE("server " + std::to_string(s));
    EXPECT_EQ(servers[s]->finish(), 0);
    EXPECT_EQ(servers[s]->standardError(), "VocoraMic.app history MCP server is running on stdio.\n");
    const ServerLog& log = logs[s];
    EXPECT_EQ(log.faults, std::vector<std::string>());
    EXPECT_FALSE(log.refusedThenServed);
    EXPECT_GE(log.data + log.refusals, 2 * kMinimumRounds);
    if (s < kRevokedServers) {
      EXPECT_GT(log.refusals, 0);
    } else {
      EXPECT_EQ(log.refusals, 0);
    }
    decisions += 1 + log.data + log.refusals;  // the start check, then every tool call
  }
  EXPECT_EQ(issuerFaults, std::vector<std::string>());
  EXPECT_EQ(watcherFaults, std::vector<std::string>());

  const std::vector<std::string> audit = home.auditLines();
  EXPECT_EQ(audit.size(), static_cast<std::size_t>(decisions));
  std::size_t denied = 0;
  for (const std::string& line : audit) {
    const json event = json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object() && event.contains("result") && event.contains("clientId")) << line;
    denied += event["result"] == "denied";
  }
  std::size_t refusals = 0;
  for (const ServerLog& log : logs) refusals += static_cast<std::size_t>(log.refusals);
  EXPECT_EQ(denied, refusals);
  std::cout << "load: " << kServers << " servers, " << decisions << " decisions, " << audit.size() << " audit lines ("
            << denied << " denied), " << issued << " credentials issued, revoked and discarded by " << 3 * issued + kRevokedServers
            << " runs of vocora-mcp-access, " << stateReads
            << " reads of access.json by the watcher\n";
}

}  // namespace
}  // namespace vocora
