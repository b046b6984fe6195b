// What a crash leaves at every step of the access commands and of a served session: each operation
// runs once under a CrashRecorder, which rebuilds every state a kill, a power cut (with or without
// one folder entry written early) or a torn write could leave; each state is put on disk and
// checked. access.json and the client's file hold their old or their new bytes and the store opens;
// a change reported done survives a power cut; after any kill of connect or disconnect, the next
// run of either leaves a token nowhere but in the client's file; audit lines written before a
// result survive a power cut; and the next session's events are counted whatever the last session
// left.
#include <fcntl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCP/StdioServer.h"
#include "VocoraMCPKit/audit/VocoraMCPAuditSummary.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"
#include "VocoraMCPKit/service/VocoraMCPService.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"
#include "tests/access/AccessCommandsFixture.h"
#include "tests/testing/CrashStates.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CrashModel;
using testing::CrashRecorder;
using testing::CrashState;
using testing::DiskImage;

// One property asked of every state, with the states that lack it.
class Check {
 public:
  explicit Check(std::string what) : what_(std::move(what)) {}

  void expect(bool holds, const CrashState& state, const std::string& detail = {}) {
    ++asked_;
    if (!holds) failed_.push_back(state.label + (detail.empty() ? "" : ": " + detail));
  }

  // Fails the test naming how many states lack the property, and the first few.
  void report() const {
    if (failed_.empty()) return;
    std::ostringstream message;
    message << what_ << ": fails in " << failed_.size() << " of " << asked_ << " states, among them";
    for (std::size_t i = 0; i < std::min<std::size_t>(failed_.size(), 4); ++i) message << "\n    " << failed_[i];
    ADD_FAILURE() << message.str();
  }

 private:
  std::string what_;
  std::size_t asked_ = 0;
  std::vector<std::string> failed_;
};

// How many states of each model an operation has, for the log.
std::string stateCounts(const std::string& operation, const CrashRecorder& recorder,
                        const std::vector<CrashState>& states) {
  std::map<CrashModel, int> counts;
  for (const CrashState& state : states) ++counts[state.model];
  std::ostringstream line;
  line << operation << ": " << recorder.calls().size() << " calls, " << states.size() << " states (";
  const char* separator = "";
  for (CrashModel model : {CrashModel::kill, CrashModel::powerCut, CrashModel::powerCutEarlyEntry,
                           CrashModel::tornWrite}) {
    line << separator << testing::crashModelName(model) << " " << counts[model];
    separator = ", ";
  }
  line << ")";
  return line.str();
}

// Which bytes a file holds, in a few words.
std::string shown(const std::optional<std::string>& bytes, const std::optional<std::string>& old,
                  const std::optional<std::string>& now) {
  if (bytes == now) return bytes ? "new bytes" : "none, as after";
  if (bytes == old) return bytes ? "old bytes" : "none, as before";
  if (!bytes) return "none";
  return std::to_string(bytes->size()) + " other bytes";
}

void emptyFolder(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// The rebuilder itself, on a folder made, a file created in it, written and synced, then the folder
// synced but never its parent: what each model leaves of it.
TEST(CrashRecorderTest, RebuildsWhatEachModelLeaves) {
  testing::TempDir root;
  const fs::path file = root / "d" / "f";
  CrashRecorder recorder({{"root", root.path()}});
  {
    ASSERT_EQ(sys::mkdirat(AT_FDCWD, (root / "d").c_str(), 0700), 0);
    const FileDescriptor folder(sys::openat(AT_FDCWD, (root / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor out(sys::openat(folder.get(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_EQ(sys::write(out.get(), "abcd", 4), 4);
    ASSERT_EQ(sys::fsync(out.get()), 0);
    ASSERT_EQ(sys::fsync(folder.get()), 0);
  }
  recorder.stop();
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"mkdir root/d", "create root/d/f", "write root/d/f",
                                                        "sync root/d/f", "sync root/d"}));
  std::map<std::string, std::string> left;  // label -> what the file holds
  for (const CrashState& state : recorder.crashStates()) {
    left[state.label] = state.image.items.contains(root / "d") ? state.image.file(file).value_or("(no f)") : "(no d)";
  }
  EXPECT_EQ(left, (std::map<std::string, std::string>{
                      {"kill after call 1 (mkdir root/d)", "(no f)"},
                      {"kill after call 2 (create root/d/f)", ""},
                      {"kill after call 3 (write root/d/f)", "abcd"},
                      {"kill after call 4 (sync root/d/f)", "abcd"},
                      {"kill after call 5 (sync root/d)", "abcd"},
                      // root/d's entry in root is never synced
                      {"power cut after call 1 (mkdir root/d)", "(no d)"},
                      {"power cut after call 2 (create root/d/f)", "(no d)"},
                      {"power cut after call 3 (write root/d/f)", "(no d)"},
                      {"power cut after call 4 (sync root/d/f)", "(no d)"},
                      {"power cut after call 5 (sync root/d)", "(no d)"},
                      // ... unless the disk wrote it early; f's entry needs the sync of root/d, its
                      // bytes the sync of f
                      {"power cut after call 1 (mkdir root/d) with call 1 (mkdir root/d) on disk early", "(no f)"},
                      {"power cut after call 2 (create root/d/f) with call 1 (mkdir root/d) on disk early", "(no f)"},
                      {"power cut after call 3 (write root/d/f) with call 1 (mkdir root/d) on disk early", "(no f)"},
                      {"power cut after call 4 (sync root/d/f) with call 1 (mkdir root/d) on disk early", "(no f)"},
                      {"power cut after call 5 (sync root/d) with call 1 (mkdir root/d) on disk early", "abcd"},
                      {"torn write in call 3 (write root/d/f)", "ab"},
                  }));
}

class CrashStateTest : public access::AccessCommandsTest {
 protected:
  fs::path clientFile() const { return home() / ".cursor" / "mcp.json"; }
  fs::path accessRootPath() const { return home_.paths().accessRoot; }

  // The complete lines of every audit day file in `image`.
  std::vector<std::string> auditLines(const DiskImage& image) const {
    std::vector<std::string> lines;
    for (const auto& [path, item] : image.items) {
      if (item.folder || path.parent_path() != accessRootPath() / "audit") continue;
      std::istringstream content(item.bytes);
      for (std::string line; std::getline(content, line);) {
        if (!content.eof()) lines.push_back(line);
      }
    }
    return lines;
  }

  // Access switched on, a credential issued for the served sessions, and a history of two records.
  testing::IssuedCredential credential() {
    const testing::IssuedCredential issued = home_.issue("Codex");
    const fs::path& root = home_.paths().transcriptRoot;
    testing::writeDayFile(root, "notes", "2025-03-01",
                          testing::makeDayFile("notes", "2025-03-01",
                                               json::array({testing::makeRecord("notes", "2025-03-01", 1, now_ - 600),
                                                            testing::makeRecord("notes", "2025-03-01", 2, now_ - 300)})));
    return issued;
  }

  static std::string call(int id, const std::string& tool) {
    return json({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                 {"params", {{"name", tool}, {"arguments", json::object()}}}})
        .dump();
  }

  // One session as VocoraMCP serves it: the start, then `calls`, each followed by `written` once
  // its result is ready to be written out; `between` runs between two calls.
  void serve(const testing::IssuedCredential& credential, double at, const std::vector<std::string>& calls,
             const std::function<void()>& written = nullptr, const std::function<void()>& between = nullptr) {
    VocoraMCPService service(home_.paths(), credential.clientId, credential.token, [at] { return at; });
    service.validateServerStart();
    server::VocoraMCPStdioServer server(service);
    int id = 0;
    for (const std::string& tool : calls) {
      if (id > 0 && between) between();
      const std::optional<json> response = server.handleLine(call(++id, tool));
      ASSERT_TRUE(response.has_value());
      if (written) written();
    }
  }

  // The events of `credential` by tool, and the damaged lines, in the log as it is on disk.
  std::pair<std::map<std::string, std::int64_t>, std::int64_t> auditCounts(const std::string& clientId) const {
    const VocoraMCPAuditSummary summary =
        summarizeAuditLog(accessRootPath(), VocoraMCPAuditWindow{now_ - 86'400, now_ + 86'400});
    for (const VocoraMCPAuditClientSummary& client : summary.clients) {
      if (client.clientId.lowerText() == clientId) return {client.tools, summary.skippedLines};
    }
    return {{}, summary.skippedLines};
  }
};

// The access commands: each is prepared outside the recording, then run once under it.
TEST_F(CrashStateTest, AccessCommandsLeaveOldOrNewAndKeepWhatTheyReported) {
  using Arguments = std::vector<std::string>;
  const struct {
    const char* name;
    std::function<Arguments()> prepare;  // answers the command line
  } operations[] = {
      {"first enable", [] { return Arguments{"enable"}; }},
      {"issue",
       [this] {
         run({"enable"});
         return Arguments{"issue", "--name", "My Agent"};
       }},
      {"revoke", [this] { return Arguments{"revoke", home_.issue().clientId}; }},
      {"disable",
       [this] {
         home_.issue();
         return Arguments{"disable"};
       }},
      {"discard", [this] { return Arguments{"discard", home_.issue().clientId, "--yes"}; }},
      {"first connect",
       [this] {
         run({"enable"});
         return Arguments{"connect", "cursor"};
       }},
      {"connect again",
       [this] {
         run({"enable"});
         run({"connect", "cursor"});
         return Arguments{"connect", "cursor"};
       }},
      {"disconnect",
       [this] {
         run({"enable"});
         run({"connect", "cursor"});
         return Arguments{"disconnect", "cursor"};
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    emptyFolder(home_.path());
    emptyFolder(home());
    const Arguments arguments = operation.prepare();

    CrashRecorder recorder({{"data", home_.path()}, {"home", home()}});
    const Outcome outcome = run(arguments);
    recorder.stop();
    const DiskImage before = recorder.imageAfter(0);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::size_t returned = recorder.calls().size();
    const DiskImage after = recorder.imageAfter(returned);
    const std::vector<CrashState> states = recorder.crashStates();
    std::cout << stateCounts(operation.name, recorder, states) << "\n";

    Check oldOrNewState("access.json holds its old or its new bytes");
    Check oldOrNewClient("the client's file holds its old or its new bytes");
    Check opens("the store opens");
    Check kept("after the command reported success, a power cut keeps its change");
    for (const CrashState& state : states) {
      const std::optional<std::string> stateBytes = state.image.file(stateFile());
      const std::optional<std::string> clientBytes = state.image.file(clientFile());
      const std::string stateShown = shown(stateBytes, before.file(stateFile()), after.file(stateFile()));
      const std::string clientShown = shown(clientBytes, before.file(clientFile()), after.file(clientFile()));
      oldOrNewState.expect(stateBytes == before.file(stateFile()) || stateBytes == after.file(stateFile()), state,
                           stateShown);
      oldOrNewClient.expect(clientBytes == before.file(clientFile()) || clientBytes == after.file(clientFile()), state,
                            clientShown);
      if (state.callsDone == returned && state.model != CrashModel::tornWrite) {
        kept.expect(stateBytes == after.file(stateFile()) && clientBytes == after.file(clientFile()), state,
                    "access.json: " + stateShown + "; the client's file: " + clientShown);
      }
      recorder.restore(state.image);
      const std::string thrown = testing::thrownBy([&] {
        (void)store().isEnabled();
        (void)store().listAuthorizations();
      });
      opens.expect(thrown == "nothing", state, thrown);
    }
    for (const Check* check : {&oldOrNewState, &oldOrNewClient, &opens, &kept}) check->report();
  }
}

// A kill leaves whatever the command had written so far, the temporary copy of the client's file
// among it, token inside. Whatever it left, the next connect or disconnect of that client leaves no
// token anywhere but in the client's own file.
TEST_F(CrashStateTest, NoTokenOutlivesTheNextConnectOrDisconnect) {
  const auto tokenIn = [](const std::optional<std::string>& clientBytes) -> std::optional<std::string> {
    if (!clientBytes) return std::nullopt;
    const json file = json::parse(*clientBytes, nullptr, false);
    const json::json_pointer token("/mcpServers/" + std::string(AppDataNamespace::mcpServerName) + "/env/" +
                                   std::string(VocoraMCPIntegrationConfig::kAccessTokenVariable));
    if (file.is_discarded() || !file.contains(token)) return std::nullopt;
    return file[token].get<std::string>();
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
  } operations[] = {
      {"first connect", [this] { run({"enable"}); }},
      // The client made its file readable to all: its copies must not be.
      {"connect again",
       [this] {
         run({"enable"});
         run({"connect", "cursor"});
         fs::permissions(clientFile(), fs::perms(0644));
       }},
      {"disconnect",
       [this] {
         run({"enable"});
         run({"connect", "cursor"});
         fs::permissions(clientFile(), fs::perms(0644));
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    emptyFolder(home_.path());
    emptyFolder(home());
    operation.prepare();
    const bool disconnecting = std::string_view(operation.name) == "disconnect";

    CrashRecorder recorder({{"data", home_.path()}, {"home", home()}});
    ASSERT_EQ(run({disconnecting ? "disconnect" : "connect", "cursor"}).status, 0);
    recorder.stop();
    std::vector<std::string> tokens;  // every token the client's file held while the command ran
    for (std::size_t k = 0; k <= recorder.calls().size(); ++k) {
      const std::optional<std::string> token = tokenIn(recorder.imageAfter(k).file(clientFile()));
      if (token && std::find(tokens.begin(), tokens.end(), *token) == tokens.end()) tokens.push_back(*token);
    }
    ASSERT_FALSE(tokens.empty());

    Check ownerOnly("a copy of the client's file that a kill leaves is owner-only");
    Check noStrayToken("after the next connect or disconnect, only the client's file holds a token");
    std::size_t killStates = 0;
    for (const CrashState& state : recorder.crashStates()) {
      if (state.model != CrashModel::kill) continue;
      ++killStates;
      for (const auto& [path, item] : state.image.items) {
        if (path.parent_path() == clientFile().parent_path() && path != clientFile()) {
          ownerOnly.expect((item.mode & 0777) == 0600, state, path.filename().string());
        }
      }
      for (const char* next : {"connect", "disconnect"}) {
        recorder.restore(state.image);
        const Outcome outcome = run({next, "cursor"});
        std::vector<std::string> known = tokens;
        const std::optional<std::string> clientBytes =
            fs::exists(clientFile()) ? std::optional<std::string>(testing::readFile(clientFile())) : std::nullopt;
        if (const std::optional<std::string> token = tokenIn(clientBytes)) known.push_back(*token);
        std::string strays;
        for (const fs::path& root : {home_.path(), home()}) {
          for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path() == clientFile()) continue;
            const std::string bytes = testing::readFile(entry.path());
            for (const std::string& token : known) {
              if (bytes.find(token) != std::string::npos) strays += " " + entry.path().filename().string();
            }
          }
        }
        noStrayToken.expect(strays.empty(), state,
                            std::string("then ") + next + " (status " + std::to_string(outcome.status) +
                                "): a token in" + strays);
      }
    }
    std::cout << operation.name << ": " << killStates << " kill states, each followed by connect and by disconnect\n";
    ownerOnly.report();
    noStrayToken.report();
  }
}

// A served session: its start, a query whose result is written, access switched off by the person,
// and a refused query whose refusal is written. Once a result is written, the audit lines before it
// survive any crash; the next session's events are counted whatever this one left.
TEST_F(CrashStateTest, ServedToolCallsAreOnRecordBeforeTheirResults) {
  const struct {
    const char* name;
    bool earlierSession;  // whether the day's audit file exists already
  } sessions[] = {{"served tool call, first of the log", false}, {"served tool call, later the same day", true}};
  for (const auto& session : sessions) {
    SCOPED_TRACE(session.name);
    emptyFolder(home_.path());
    emptyFolder(home());
    const testing::IssuedCredential issued = credential();
    if (session.earlierSession) serve(issued, now_ - 60, {"list_transcript_apps"});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::optional<std::string> stateBefore = testing::readFile(stateFile());

    CrashRecorder recorder({{"data", home_.path()}});
    std::vector<std::size_t> results;  // calls done when each result was written
    serve(
        issued, now_, {"query_transcripts", "query_transcripts"}, [&] { results.push_back(recorder.mark()); },
        [&] { VocoraMCPAuthorizationStore(home_.paths()).setEnabled(false); });
    recorder.stop();
    ASSERT_EQ(results.size(), 2u);
    const std::optional<std::string> stateAfter = testing::readFile(stateFile());
    const std::vector<CrashState> states = recorder.crashStates();
    std::cout << stateCounts(session.name, recorder, states) << "\n";

    Check oldOrNewState("access.json holds its old or its new bytes");
    Check opens("the store opens");
    Check recorded("once a result is written, the audit lines before it survive");
    Check nextSession("the next session's events are counted");
    for (const CrashState& state : states) {
      const std::optional<std::string> stateBytes = state.image.file(stateFile());
      oldOrNewState.expect(stateBytes == stateBefore || stateBytes == stateAfter, state,
                           shown(stateBytes, stateBefore, stateAfter));
      const std::vector<std::string> lines = auditLines(state.image);
      for (std::size_t result : results) {
        if (state.callsDone < result) continue;
        std::size_t lost = 0;
        for (const std::string& line : auditLines(recorder.imageAfter(result))) {
          lost += std::find(lines.begin(), lines.end(), line) == lines.end() ? 1 : 0;
        }
        recorded.expect(lost == 0, state,
                        std::to_string(lost) + " lines before the result of call " + std::to_string(result) + " lost");
      }

      recorder.restore(state.image);
      opens.expect(testing::thrownBy([&] { (void)store().listAuthorizations(); }) == "nothing", state);
      auto [toolsBefore, skippedBefore] = auditCounts(issued.clientId);
      bool started = true;
      VocoraMCPService next(home_.paths(), issued.clientId, issued.token, [this] { return now_ + 60; });
      try {
        next.validateServerStart();
        (void)next.listApplications();
      } catch (const VocoraMCPAccessDeniedError&) {
        started = false;  // access was switched off before the crash
      } catch (const std::exception& e) {
        nextSession.expect(false, state, e.what());
        continue;
      }
      const auto [toolsAfter, skippedAfter] = auditCounts(issued.clientId);
      std::map<std::string, std::int64_t> expected = toolsBefore;
      ++expected["server_start"];
      if (started) ++expected["list_transcript_apps"];
      std::ostringstream counted;
      for (const auto& [tool, count] : toolsAfter) counted << tool << " " << count - toolsBefore[tool] << ", ";
      nextSession.expect(toolsAfter == expected && skippedAfter == skippedBefore, state,
                         "gained " + counted.str() + "skipped lines " + std::to_string(skippedBefore) + " -> " +
                             std::to_string(skippedAfter));
    }
    for (const Check* check : {&oldOrNewState, &opens, &recorded, &nextSession}) check->report();
  }
}

}  // namespace
}  // namespace vocora
