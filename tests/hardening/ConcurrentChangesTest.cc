// Eight loops of vocora-mcp-access runs changing the same access.json at once, 200 changes each:
// issue a credential and revoke it, issue one and discard it, and issue one to keep or switch
// access on, over and over.
// Every change that reported success must be in the final file, and while the loops run a watcher
// verifying credentials the way the server does must never see a revoked or discarded credential
// accepted again, nor a kept one gone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/Process.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

using nlohmann::json;

const std::string kAccessProgram = VOCORA_MCP_ACCESS_PROGRAM;

constexpr int kLoops = 8;
constexpr int kRounds = 40;  // five changes a round: 200 changes a loop
constexpr int kKeepEvery = 4;  // rounds; the file ends with 50 credentials a loop

// What a credential must look like to a reader once the change named by `state` has returned.
enum class Expected { active, revoked, discarded };

struct Credential {
  std::string clientId;  // lower-case, as the configuration carries it
  std::string token;
  Expected state = Expected::active;
  Expected fate = Expected::active;  // where its loop takes it in the end
  int sequence = 0;  // the order in which the ledger learnt of the change
};

// The credentials whose changes have returned, shared by the loops and the watcher.
class Ledger {
 public:
  void record(const Credential& credential) {
    const std::lock_guard lock(mutex_);
    Credential& entry = credentials_[credential.clientId];
    entry = credential;
    entry.sequence = ++changes_;
  }
  std::map<std::string, Credential> snapshot() const {
    const std::lock_guard lock(mutex_);
    return credentials_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Credential> credentials_;
  int changes_ = 0;
};

// What the server's verification answers for a credential: "served", or the refusal or error.
std::string verification(const VocoraMCPAuthorizationStore& store, const Credential& credential) {
  const std::string outcome = testing::thrownBy([&] { store.requireAuthorized(credential.clientId, credential.token); });
  return outcome == "nothing" ? "served" : outcome;
}

// A fault when what a reader sees of `credential` contradicts a change that has returned: `listed`
// is its record in a listing (nullptr when absent). A reader may already see the change that its
// loop is making next (revoking or discarding it), never an earlier state.
std::string contradiction(const Credential& credential, const VocoraMCPAuthorizationRecord* listed) {
  const auto shows = [&](Expected state) {
    switch (state) {
      case Expected::active: return listed != nullptr && listed->isActive();
      case Expected::revoked: return listed != nullptr && !listed->isActive();
      case Expected::discarded: return listed == nullptr;
    }
    return false;
  };
  if (shows(credential.state) || shows(credential.fate)) return "";
  const std::string what = credential.state == Expected::active    ? "issued"
                           : credential.state == Expected::revoked ? "revoked"
                                                                   : "discarded";
  return what + " credential " + credential.clientId + (listed == nullptr ? " missing" : " listed wrongly");
}
std::string contradiction(const Credential& credential, const std::string& verified) {
  const std::string expected = credential.state == Expected::active ? "served" : "denied:authorization_unavailable";
  return verified == expected ? "" : "credential " + credential.clientId + " answered " + verified;
}

TEST(ConcurrentChangesTest, EightLoopsOfTwoHundredChangesLoseNothing) {
  testing::DataHome home;
  home.setEnabled(true);
  const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", home.path().string()}};
  const VocoraMCPAuthorizationStore reader(home.paths());

  Ledger ledger;
  std::mutex faultsMutex;
  std::vector<std::string> loopFaults;  // commands that did not succeed
  std::set<std::string> watcherFaults;  // each contradiction once, however often it is seen
  std::atomic<bool> loopsDone{false};
  std::atomic<int> watcherRounds{0};

  const auto access = [&](const std::vector<std::string>& arguments) -> std::optional<std::string> {
    std::vector<std::string> argv = {kAccessProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testing::ProcessResult result = testing::runProcess(argv, environment);
    if (result.exitStatus == 0) return result.standardOutput;
    const std::lock_guard lock(faultsMutex);
    loopFaults.push_back(arguments[0] + " exited " + std::to_string(result.exitStatus) + ": " + result.standardError);
    return std::nullopt;
  };
  const auto issue = [&](const std::string& name, Expected fate) -> std::optional<Credential> {
    const std::optional<std::string> output = access({"issue", "--name", name, "--format", "json"});
    if (!output) return std::nullopt;
    const json configuration = json::parse(*output);
    const json& env = configuration["mcpServers"]["olvane_fennic_lorrow_history"]["env"];
    return Credential{env["VOCORA_MCP_CLIENT_ID"].get<std::string>(), env["VOCORA_MCP_ACCESS_TOKEN"].get<std::string>(),
                      Expected::active, fate};
  };

  std::vector<std::thread> loops;
  for (int loop = 0; loop < kLoops; ++loop) {
    loops.emplace_back([&, loop] {
      const std::string prefix = "Loop " + std::to_string(loop) + " ";
      for (int round = 0; round < kRounds; ++round) {
        const std::string suffix = " " + std::to_string(round);
        if (std::optional<Credential> revoked = issue(prefix + "revokes" + suffix, Expected::revoked)) {
          ledger.record(*revoked);
          if (access({"revoke", revoked->clientId})) {
            revoked->state = Expected::revoked;
            ledger.record(*revoked);
          }
        }
        if (std::optional<Credential> discarded = issue(prefix + "discards" + suffix, Expected::discarded)) {
          ledger.record(*discarded);
          if (access({"discard", discarded->clientId, "--yes"})) {
            discarded->state = Expected::discarded;
            ledger.record(*discarded);
          }
        }
        // The fifth change: now and then a credential that stays active to the end, else switching
        // access on again (a change too, and one that would undo all the others if it raced them).
        if (round % kKeepEvery == 0) {
          if (std::optional<Credential> kept = issue(prefix + "keeps" + suffix, Expected::active)) ledger.record(*kept);
        } else {
          access({"enable"});
        }
      }
    });
  }
  // Reads the file as the server does, over and over while the loops run, and holds it against
  // every change that has returned before the read: in a listing, and through verification of the
  // latest revoked and discarded credentials.
  std::thread watcher([&] {
    while (!loopsDone) {
      const std::map<std::string, Credential> known = ledger.snapshot();  // before reading the file
      std::map<std::string, VocoraMCPAuthorizationRecord> listed;
      const std::string listing = testing::thrownBy([&] {
        for (const VocoraMCPAuthorizationRecord& record : reader.listAuthorizations()) listed[record.clientId.lowerText()] = record;
      });
      if (listing != "nothing") {
        watcherFaults.insert("listing failed: " + listing);
        continue;
      }
      const Credential* latestWithdrawn = nullptr;
      for (const auto& [id, credential] : known) {
        const auto it = listed.find(id);
        const std::string fault = contradiction(credential, it == listed.end() ? nullptr : &it->second);
        if (!fault.empty()) watcherFaults.insert(fault);
        if (credential.state != Expected::active && (latestWithdrawn == nullptr || credential.sequence > latestWithdrawn->sequence)) {
          latestWithdrawn = &credential;
        }
      }
      if (latestWithdrawn != nullptr) {
        const std::string fault = contradiction(*latestWithdrawn, verification(reader, *latestWithdrawn));
        if (!fault.empty()) watcherFaults.insert(fault);
      }
      ++watcherRounds;
      // Paced, so that the watcher never takes the processor from the changes it watches.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (std::thread& loop : loops) loop.join();
  loopsDone = true;
  watcher.join();

  // The final file against every change that reported success.
  int kept = 0, revoked = 0, lostIssues = 0, undoneRevocations = 0, returnedDiscards = 0;
  std::map<std::string, json> stored;
  const json finalState = json::parse(testing::readFile(home.paths().accessRoot / "access.json"));
  for (const json& record : finalState["authorizations"]) {
    std::string id = record["clientId"].get<std::string>();
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    stored[id] = record;
  }
  std::vector<std::string> finalFaults;
  for (const auto& [id, credential] : ledger.snapshot()) {
    const auto it = stored.find(id);
    switch (credential.state) {
      case Expected::active:  // also one whose revocation or discarding failed: it found nothing
        kept += credential.fate == Expected::active;
        if (it == stored.end()) ++lostIssues;
        break;
      case Expected::revoked:
        ++revoked;
        if (it == stored.end()) {
          ++lostIssues;
        } else if (!it->second.contains("revokedAt")) {
          ++undoneRevocations;
        }
        break;
      case Expected::discarded:
        if (it != stored.end()) ++returnedDiscards;
        break;
    }
    if (credential.state == Expected::discarded) continue;  // absent from the file, as checked above
    const std::string fault = contradiction(credential, verification(reader, credential));
    if (!fault.empty()) finalFaults.push_back(fault);
  }
  std::cout << "concurrent changes: " << kLoops << " loops x " << 5 * kRounds << " changes; " << loopFaults.size()
            << " failed commands; " << lostIssues << " issued credentials lost, " << undoneRevocations
            << " revocations undone, " << returnedDiscards << " discarded credentials back; " << watcherFaults.size()
            << " contradictions seen by the watcher in " << watcherRounds << " rounds\n";

  EXPECT_EQ(loopFaults, std::vector<std::string>());
  EXPECT_EQ(kept, kLoops * kRounds / kKeepEvery);
  EXPECT_EQ(revoked, kLoops * kRounds);
  EXPECT_EQ(lostIssues, 0);
  EXPECT_EQ(undoneRevocations, 0);
  EXPECT_EQ(returnedDiscards, 0);
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kLoops * kRounds + kLoops * kRounds / kKeepEvery));
  EXPECT_EQ(finalFaults, std::vector<std::string>());
  EXPECT_EQ(watcherFaults, std::set<std::string>());
  EXPECT_GT(watcherRounds, 0);
}

}  // namespace
}  // namespace vocora
