// The disk failing under a running session: the audit log cannot be written, access.json turns
// into something else, the transcript tree becomes unreadable. Each fault is injected between two
// requests of one session and removed again. While it lasts no page leaves the service and the tool
// answers with an error result; the session goes on answering; once it is gone the same data comes
// back, nothing lost. The faults hold against root: read-only and full file systems come from a
// private mount namespace, and unreadable entries from lowering root's power over permission bits.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "VocoraMCP/StdioServer.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "tests/hardening/FaultInjection.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kDayOne = 762'500'000;           // 2025-03-01T05:33:20Z
constexpr double kDayTwo = kDayOne + 86'400;       // the next UTC day
const std::string kMarker = "the transcript text";  // must never appear in a refusal

// One running session over a small history of two applications and three records.
class Session {
 public:
  Session() : credential_(home_.issue()), service_(home_.paths(), credential_.clientId, credential_.token, [this] { return now_; }) {
    const fs::path& root = home_.paths().transcriptRoot;
    testing::writeDayFile(root, "notes", "2025-03-01",
                          testing::makeDayFile("notes", "2025-03-01",
                                               json::array({testing::makeRecord("notes", "2025-03-01", 1, kDayOne, "com.example.notes", kMarker),
                                                            testing::makeRecord("notes", "2025-03-01", 2, kDayOne + 60, "com.example.notes", kMarker)})));
    testing::writeDayFile(root, "mail", "2025-03-01",
                          testing::makeDayFile("mail", "2025-03-01",
                                               json::array({testing::makeRecord("mail", "2025-03-01", 3, kDayOne + 120, "com.example.mail", kMarker)}),
                                               "com.example.mail"));
  }

  testing::DataHome& home() { return home_; }
  const fs::path& transcriptRoot() const { return home_.paths().transcriptRoot; }
  const fs::path& accessRoot() const { return home_.paths().accessRoot; }
  void setNow(double now) { now_ = now; }

  // The result object of one tools/call; checks the JSON-RPC envelope on the way.
  json call(const std::string& tool, const json& arguments = json::object()) {
    const json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", arguments}}}};
    const std::optional<json> response = server_.handleLine(request.dump());
    EXPECT_TRUE(response.has_value());
    if (!response) return json();
    const json wire = json::parse(server::encodeMessage(*response));
    EXPECT_EQ(wire["id"], id_);
    EXPECT_FALSE(wire.contains("error"));
    return wire["result"];
  }

  json query() { return call("query_transcripts", {{"limit", 10}}); }
  json list() { return call("list_transcript_apps"); }

  bool answersPing() {
    const std::optional<json> response = server_.handleLine(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    return response && server::encodeMessage(*response) == R"({"id":"p","jsonrpc":"2.0","result":{}})";
  }

 private:
  testing::DataHome home_;
  testing::IssuedCredential credential_;
  double now_ = kDayOne;
  VocoraMCPService service_;
  server::VocoraMCPStdioServer server_{service_};
  int id_ = 0;
};

// The code of an error result, or "" for a data result. A data result has exactly its two members;
// an error result carries no data at all.
std::string errorCodeOf(const json& result) {
  if (!result.value("isError", false)) {
    EXPECT_EQ(result.size(), 2u);
    EXPECT_TRUE(result.contains("structuredContent"));
    return "";
  }
  EXPECT_EQ(result.size(), 2u);
  EXPECT_FALSE(result.contains("structuredContent"));
  EXPECT_EQ(result.dump().find(kMarker), std::string::npos);
  return json::parse(result["content"][0]["text"].get<std::string>())["code"].get<std::string>();
}

// Every audit line parses as one event object.
std::vector<json> auditEvents(const testing::DataHome& home) {
  std::vector<json> events;
  for (const std::string& line : home.auditLines()) {
    const json event = json::parse(line, nullptr, false);
    EXPECT_TRUE(event.is_object()) << line;
    events.push_back(event);
  }
  return events;
}

struct Fault {
  const char* name;
  bool needsMountNamespace;
  std::function<void(Session&)> inject;
  std::function<void(Session&)> remove;
  // Run before the session's first request, and after its last.
  std::function<void(Session&)> prepare = [](Session&) {};
  std::function<void(Session&)> finish = [](Session&) {};
};

bool skipWithoutMountNamespace(const Fault& fault) {
  std::string why;
  if (!fault.needsMountNamespace || testing::enterPrivateMountNamespace(why)) return false;
  ADD_FAILURE() << fault.name << " needs a private mount namespace: " << why;
  return true;
}

// The audit log cannot take a line: the success event cannot be written, so the page is withheld;
// the failure event cannot be written either.
TEST(FaultTest, AuditLogThatCannotBeWrittenReleasesNothing) {
  const Fault faults[] = {
      {"read-only audit directory", true,
       [](Session& s) { testing::bindReadOnly(s.accessRoot() / "audit"); },
       [](Session& s) { testing::unmount(s.accessRoot() / "audit"); }},
      {"full file system", true,
       [](Session& s) {
         s.setNow(kDayTwo);  // a new day file, so no slack in a page already written can take a line
         testing::fillFileSystem(s.accessRoot() / "audit" / "filler");
       },
       [](Session& s) { fs::remove(s.accessRoot() / "audit" / "filler"); },
       [](Session& s) {
         fs::create_directories(s.accessRoot() / "audit");
         testing::mountTmpfs(s.accessRoot() / "audit", 64 * 1024);
       },
       [](Session& s) { testing::unmount(s.accessRoot() / "audit"); }},
      {"directory where the day file should be", false,
       [](Session& s) {
         s.setNow(kDayTwo);
         fs::create_directory(s.accessRoot() / "audit" / "2025-03-02.ndjson");
       },
       [](Session& s) { fs::remove(s.accessRoot() / "audit" / "2025-03-02.ndjson"); }},
      {"regular file where the audit directory should be", false,
       [](Session& s) {
         fs::rename(s.accessRoot() / "audit", s.accessRoot() / "audit.saved");
         testing::writeFile(s.accessRoot() / "audit", "not a directory");
       },
       [](Session& s) {
         fs::remove(s.accessRoot() / "audit");
         fs::rename(s.accessRoot() / "audit.saved", s.accessRoot() / "audit");
       }},
      {"symbolic link where the audit directory should be", false,
       [](Session& s) {
         fs::rename(s.accessRoot() / "audit", s.accessRoot() / "audit.real");
         fs::create_directory_symlink("audit.real", s.accessRoot() / "audit");
       },
       [](Session& s) {
         fs::remove(s.accessRoot() / "audit");
         fs::rename(s.accessRoot() / "audit.real", s.accessRoot() / "audit");
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    if (skipWithoutMountNamespace(fault)) continue;
    Session session;
    fault.prepare(session);
    const json before = session.query();
    ASSERT_EQ(errorCodeOf(before), "");
    const std::vector<std::string> linesBefore = session.home().auditLines();

    fault.inject(session);
    EXPECT_EQ(errorCodeOf(session.query()), "request_failed");
    EXPECT_EQ(errorCodeOf(session.list()), "request_failed");
    EXPECT_TRUE(session.answersPing());
    fault.remove(session);

    const json after = session.query();
    EXPECT_EQ(after["structuredContent"], before["structuredContent"]);
    const std::vector<json> events = auditEvents(session.home());
    // Nothing was recorded while the log was broken, and everything before and after was.
    ASSERT_EQ(events.size(), linesBefore.size() + 1);
    EXPECT_EQ(events.back()["result"], "allowed");
    EXPECT_EQ(events.back()["returnedRecordCount"], 3);
    fault.finish(session);
  }
}

// access.json turns into something else between two requests: each request is refused or fails,
// and is audited; restoring the file restores access.
TEST(FaultTest, AccessStateReplacedMidSessionIsRefusedAndAudited) {
  const auto replaceWith = [](std::function<void(const fs::path&)> make) {
    return [make](Session& s) {
      const fs::path file = s.accessRoot() / "access.json";
      fs::rename(file, s.accessRoot() / "access.json.saved");
      make(file);
    };
  };
  const auto restore = [](Session& s) {
    const fs::path file = s.accessRoot() / "access.json";
    fs::remove_all(file);
    fs::rename(s.accessRoot() / "access.json.saved", file);
  };
  const struct {
    Fault fault;
    const char* code;
    const char* result;
  } cases[] = {
      {{"a directory", false, replaceWith([](const fs::path& f) { fs::create_directory(f); }), restore},
       "request_failed", "error"},
      {{"a link to a valid copy", false,
        replaceWith([](const fs::path& f) {
          fs::copy_file(f.parent_path() / "access.json.saved", f.parent_path() / "copy.json");
          fs::create_symlink("copy.json", f);
        }),
        restore},
       "request_failed", "error"},
      {{"a dangling link", false, replaceWith([](const fs::path& f) { fs::create_symlink("nowhere.json", f); }), restore},
       "access_disabled", "denied"},
      {{"a named pipe", false, replaceWith([](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }), restore},
       "request_failed", "error"},
      {{"broken JSON", false,
        replaceWith([](const fs::path& f) {
          const std::string valid = testing::readFile(f.parent_path() / "access.json.saved");
          testing::writeFile(f, valid.substr(0, valid.size() / 2));
        }),
        restore},
       "request_failed", "error"},
      {{"nothing", false, replaceWith([](const fs::path&) {}), restore}, "access_disabled", "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    Session session;
    const json before = session.query();
    ASSERT_EQ(errorCodeOf(before), "");
    const std::size_t linesBefore = session.home().auditLines().size();

    c.fault.inject(session);
    EXPECT_EQ(errorCodeOf(session.query()), c.code);
    EXPECT_EQ(errorCodeOf(session.list()), c.code);
    EXPECT_TRUE(session.answersPing());
    c.fault.remove(session);

    EXPECT_EQ(session.query()["structuredContent"], before["structuredContent"]);
    const std::vector<json> events = auditEvents(session.home());
    ASSERT_EQ(events.size(), linesBefore + 3);  // one per decision, refusals included
    for (std::size_t i = linesBefore; i < linesBefore + 2; ++i) {
      EXPECT_EQ(events[i]["result"], c.result);
      EXPECT_EQ(events[i]["reasonCode"], c.code);
    }
    EXPECT_EQ(events.back()["result"], "allowed");
  }
}

// The transcript tree changes under the session. A broken root fails the request; a broken part
// below it is counted and skipped while the rest is still served.
TEST(FaultTest, TranscriptTreeBrokenMidSession) {
  const auto moveAside = [](const char* name, std::function<void(const fs::path&)> make) {
    return [=](Session& s) {
      const fs::path target = s.transcriptRoot() / name;
      fs::rename(target, target.string() + ".saved");
      make(target);
    };
  };
  const auto putBack = [](const char* name) {
    return [=](Session& s) {
      const fs::path target = s.transcriptRoot() / name;
      fs::remove_all(target);
      fs::rename(target.string() + ".saved", target);
    };
  };
  const auto withMode = [](const char* name, mode_t mode) {
    return [=](Session& s) { fs::permissions(s.transcriptRoot() / name, static_cast<fs::perms>(mode)); };
  };
  const struct {
    Fault fault;
    const char* code;          // "" when data is still served
    std::size_t records;       // records served while the fault lasts
    std::int64_t skipped;      // skippedFileCount while it lasts
  } cases[] = {
      {{"root replaced by a file", false,
        [](Session& s) {
          fs::rename(s.transcriptRoot(), s.transcriptRoot().string() + ".saved");
          testing::writeFile(s.transcriptRoot(), "{}");
        },
        [](Session& s) {
          fs::remove(s.transcriptRoot());
          fs::rename(s.transcriptRoot().string() + ".saved", s.transcriptRoot());
        }},
       "request_failed", 0, 0},
      {{"root replaced by a link to itself", false,
        [](Session& s) {
          fs::rename(s.transcriptRoot(), s.transcriptRoot().string() + ".saved");
          fs::create_directory_symlink(s.transcriptRoot().filename().string() + ".saved", s.transcriptRoot());
        },
        [](Session& s) {
          fs::remove(s.transcriptRoot());
          fs::rename(s.transcriptRoot().string() + ".saved", s.transcriptRoot());
        }},
       "request_failed", 0, 0},
      {{"root unreadable", false, withMode("", 0), withMode("", 0700)}, "request_failed", 0, 0},
      {{"root removed", false,
        [](Session& s) { fs::rename(s.transcriptRoot(), s.transcriptRoot().string() + ".saved"); },
        [](Session& s) { fs::rename(s.transcriptRoot().string() + ".saved", s.transcriptRoot()); }},
       "", 0, 0},
      {{"application directory unreadable", false, withMode("mail", 0), withMode("mail", 0700)}, "", 2, 1},
      {{"day file unreadable", false, withMode("notes/2025-03-01.json", 0), withMode("notes/2025-03-01.json", 0600)},
       "", 1, 1},
      {{"day file replaced by a directory", false,
        moveAside("notes/2025-03-01.json", [](const fs::path& p) { fs::create_directory(p); }),
        putBack("notes/2025-03-01.json")},
       "", 1, 1},
      {{"day file truncated", false,
        moveAside("notes/2025-03-01.json", [](const fs::path& p) { testing::writeFile(p, "{\"formatVersion\":1,"); }),
        putBack("notes/2025-03-01.json")},
       "", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    Session session;
    const json before = session.query();
    ASSERT_EQ(errorCodeOf(before), "");
    {
      testing::ScopedPermissionChecks asOwnerOnly;
      c.fault.inject(session);
      const json during = session.query();
      ASSERT_EQ(errorCodeOf(during), c.code);
      if (*c.code == '\0') {
        EXPECT_EQ(during["structuredContent"]["records"].size(), c.records);
        EXPECT_EQ(during["structuredContent"]["skippedFileCount"], c.skipped);
      }
      EXPECT_EQ(errorCodeOf(session.list()), c.code);
      EXPECT_TRUE(session.answersPing());
      c.fault.remove(session);
    }
    EXPECT_EQ(session.query()["structuredContent"], before["structuredContent"]);
    EXPECT_EQ(auditEvents(session.home()).size(), 4u);  // every decision, failures included
  }
}

// The scan runs out of descriptors or memory, or the disk fails under an open day file: the request
// fails and is audited as an error, rather than answered as if the files were not there.
TEST(FaultTest, TranscriptScanStarvedOfResourcesFailsTheRequest) {
  const auto underRoot = [](const Session& s, int fd) {
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return path.string().starts_with(fs::canonical(s.transcriptRoot()).string());
  };
  const auto isDayFile = [](const char* name) {
    return name != nullptr && std::string_view(name).size() == 15 && std::string_view(name).ends_with(".json");
  };
  const struct {
    const char* name;
    fs_seam::Call call;
    int err;
  } cases[] = {
      {"no descriptor left for a day file", fs_seam::Call::open, EMFILE},
      {"file table full", fs_seam::Call::open, ENFILE},
      {"I/O error reading a day file", fs_seam::Call::read, EIO},
      {"no memory to list an application directory", fs_seam::Call::fdopendir, ENOMEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    const json before = session.query();
    ASSERT_EQ(errorCodeOf(before), "");
    const std::size_t linesBefore = session.home().auditLines().size();
    {
      fs_seam::ScopedHook hook([&](fs_seam::Call call, int fd, const char* name) {
        if (call != c.call) return 0;
        const bool hit = call == fs_seam::Call::open ? isDayFile(name) && underRoot(session, fd) : underRoot(session, fd);
        return hit ? c.err : 0;
      });
      EXPECT_EQ(errorCodeOf(session.query()), "request_failed");
      EXPECT_EQ(errorCodeOf(session.list()), "request_failed");
      EXPECT_TRUE(session.answersPing());
    }
    EXPECT_EQ(session.query()["structuredContent"], before["structuredContent"]);
    const std::vector<json> events = auditEvents(session.home());
    ASSERT_EQ(events.size(), linesBefore + 3);
    for (std::size_t i = linesBefore; i < linesBefore + 2; ++i) {
      EXPECT_EQ(events[i]["result"], "error");
      EXPECT_EQ(events[i]["reasonCode"], "request_failed");
      EXPECT_FALSE(events[i].contains("returnedRecordCount"));
    }
    EXPECT_EQ(events.back()["result"], "allowed");
  }
}

}  // namespace
}  // namespace vocora
