// `status` over real client files in a temporary home folder: each way an entry can fail to work,
// what the table and the JSON document say of it, and the command that mends it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/access/AccessCommandsFixture.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kOneBroken = "1 client's entry cannot work, or could not be checked; what mends it is under it.\n";
const std::string kConnect = "vocora-mcp-access connect cursor";
const std::string kDisconnect = "vocora-mcp-access disconnect cursor";

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& marks) {
  for (const auto& [mark, value] : marks) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

class StatusCommandTest : public AccessCommandsTest {
 protected:
  StatusCommandTest() {
    store().setEnabled(true);
    testing::writeFile(otherHelper_, "#!/bin/sh\n");
    fs::permissions(otherHelper_, fs::perms(0755));
  }

  // Connects Cursor with `arguments` after its name; answers the identifier of its credential.
  std::string connectCursor(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {"connect", "cursor"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    now_ += 60;
    const Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return json::parse(testing::readFile(file_))["mcpServers"]["olvane_fennic_lorrow_history"]["env"]
                                                ["VOCORA_MCP_CLIENT_ID"];
  }

  // Rewrites the value of the entry's `variable` (nullopt: takes it out).
  void setEntryVariable(const std::string& variable, const std::optional<std::string>& value) {
    json document = json::parse(testing::readFile(file_));
    json& env = document["mcpServers"]["olvane_fennic_lorrow_history"]["env"];
    if (value) {
      env[variable] = *value;
    } else {
      env.erase(variable);
    }
    testing::writeFile(file_, document.dump(2));
  }

  // A start of the server with the credential `id`, as its audit log records it.
  void audit(const std::string& id, const std::string& result) const {
    VocoraMCPAuditEvent event;
    event.clientId = id;
    event.tool = "server_start";
    event.occurredAt = now_;
    event.result = result;
    VocoraMCPAuditLog(home_.paths()).append(event);
  }

  // The entry's token, or "" when it has none.
  std::string token() const {
    return json::parse(testing::readFile(file_))["mcpServers"]["olvane_fennic_lorrow_history"]["env"].value(
        "VOCORA_MCP_ACCESS_TOKEN", "");
  }

  const fs::path file_ = home() / ".cursor" / "mcp.json";
  const fs::path otherHelper_ = programs_ / "other" / "VocoraMCP";
};

// Each state that keeps an entry from working, checked in the order the client and the server meet
// them, with the sentences the table prints under Cursor's row and the JSON document gives, and what
// mends it. @ID, @HELPER (the default one, resolved), @OTHER (another helper), @FILE, @ROOT (the
// access root) and @ELSEWHERE stand for their values.
TEST_F(StatusCommandTest, SaysWhyAnEntryCannotWorkAndWhatMendsIt) {
  const fs::path elsewhere = programs_ / "elsewhere";
  struct Problem {
    std::string state;
    std::string sentence;
  };
  const struct {
    const char* label;
    std::function<std::string()> setUp;  // answers the entry's client identifier, or ""
    std::string shown;                   // the state as the table shows it
    std::vector<Problem> problems;
    std::vector<std::string> commands = {};
    std::string advice = {};
    std::string helper = "@HELPER";      // the entry's program; empty: no entry read
    fs_seam::Hook hook = nullptr;        // in place while status runs
  } cases[] = {
      {"the helper was removed",
       [&] {
         const std::string id = connectCursor({"--helper", otherHelper_.string()});
         fs::remove(otherHelper_);
         return id;
       },
       "helper missing", {{"helper-missing", "The entry starts \"@OTHER\", which is not there."}}, {kConnect}, "",
       "@OTHER"},
      {"the helper is not executable",
       [&] {
         const std::string id = connectCursor({"--helper", otherHelper_.string()});
         fs::permissions(otherHelper_, fs::perms(0644));
         return id;
       },
       "helper not executable",
       {{"helper-not-executable", "The entry starts \"@OTHER\", which is not an executable program."}}, {kConnect}, "",
       "@OTHER"},
      {"the helper was removed, and none is beside this command either",
       [&] {
         const std::string id = connectCursor();
         fs::remove(helper_);
         return id;
       },
       "helper missing", {{"helper-missing", "The entry starts \"@HELPER\", which is not there."}},
       {kConnect + " --helper PATH"}},
      {"the entry names a program by a relative path",
       [&] {
         const std::string id = connectCursor();
         json document = json::parse(testing::readFile(file_));
         document["mcpServers"]["olvane_fennic_lorrow_history"]["command"] = "VocoraMCP";
         testing::writeFile(file_, document.dump(2));
         return id;
       },
       "helper missing",
       {{"helper-missing", "The entry starts \"VocoraMCP\", which is not the absolute path of a program."}},
       {kConnect}, "", "VocoraMCP"},
      {"the server would read other access data",
       [&] {
         variables()["XDG_DATA_HOME"] = elsewhere.string();
         const std::string id = connectCursor();
         variables().erase("XDG_DATA_HOME");
         return id;
       },
       "other data folder",
       {{"other-data-folder", "The server it starts reads the access data in \"@ELSEWHERE/OlvaneFennicLorrow/MCP/v1\", "
                              "not in \"@ROOT\" as this command does."}},
       {kConnect}},
      {"access is off",
       [&] {
         const std::string id = connectCursor();
         store().setEnabled(false);
         return id;
       },
       "access off", {{"access-off", "Agent access is switched off, so the server lets no agent in."}},
       {"vocora-mcp-access enable"}},
      {"the credential was revoked",
       [&] {
         const std::string id = connectCursor();
         now_ += 60;
         run({"revoke", id});
         return id;
       },
       "credential revoked", {{"credential-revoked", "Its credential @ID was revoked at 2025-03-01T08:17:30.250Z."}},
       {kConnect}},
      {"access is off and the credential revoked: access first, since connect needs it",
       [&] {
         const std::string id = connectCursor();
         now_ += 60;
         run({"revoke", id});
         store().setEnabled(false);
         return id;
       },
       "access off",
       {{"access-off", "Agent access is switched off, so the server lets no agent in."},
        {"credential-revoked", "Its credential @ID was revoked at 2025-03-01T08:17:30.250Z."}},
       {"vocora-mcp-access enable", kConnect}},
      {"the credential was discarded after it was used",
       [&] {
         const std::string id = connectCursor();
         audit(id, "allowed");
         store().discardAuthorization(*Uuid::parse(id));
         return id;
       },
       "credential discarded",
       {{"credential-discarded", "Its credential @ID was discarded: the audit log has it let in, and the access data "
                                 "no longer holds it."}},
       {kConnect}},
      {"the credential is unknown (discarded before any use, or from other access data)",
       [&] {
         const std::string id = connectCursor();
         // A refused start of that identifier does not make it one that existed.
         audit(id, "denied");
         store().discardAuthorization(*Uuid::parse(id));
         return id;
       },
       "credential unknown", {{"credential-unknown", "Its credential \"@ID\" is not in the access data."}}, {kConnect}},
      {"the token is not the credential's",
       [&] {
         const std::string id = connectCursor();
         setEntryVariable("VOCORA_MCP_ACCESS_TOKEN", std::string(43, 'A'));
         return id;
       },
       "token does not match",
       {{"token-mismatch", "Its access token is not the one issued with its credential @ID."}}, {kConnect}},
      {"the entry has no token",
       [&] {
         const std::string id = connectCursor();
         setEntryVariable("VOCORA_MCP_ACCESS_TOKEN", std::nullopt);
         return id;
       },
       "credential unknown",
       {{"credential-unknown", "The entry does not name a credential: it lacks VOCORA_MCP_ACCESS_TOKEN."}},
       {kConnect}},
      {"the program is missing and the credential revoked: both are told",
       [&] {
         const std::string id = connectCursor({"--helper", otherHelper_.string()});
         fs::remove(otherHelper_);
         now_ += 60;
         run({"revoke", id});
         return id;
       },
       "helper missing",
       {{"helper-missing", "The entry starts \"@OTHER\", which is not there."},
        {"credential-revoked", "Its credential @ID was revoked at 2025-03-01T08:17:30.250Z."}},
       {kConnect}, "", "@OTHER"},
      {"the file is a symbolic link",
       [&] {
         connectCursor();
         fs::rename(file_, elsewhere);
         fs::create_symlink(elsewhere, file_);
         return std::string();
       },
       "file is a link",
       {{"file-link", "A symbolic link is in the place of the file, and this command never reads or writes through "
                      "one."}},
       {}, "put the file itself in the link's place", ""},
      {"a folder is in the file's place",
       [&] {
         fs::create_directories(file_);
         return std::string();
       },
       "not a plain file", {{"file-not-plain", "Something other than a plain file is in the place of the file."}}, {},
       "move it away", ""},
      {"the file is not JSON",
       [&] {
         testing::writeFile(file_, "{,");
         return std::string();
       },
       "file refused",
       {{"file-refused", "The file is not valid JSON (line 1, column 2), so this command cannot check its entry."}}, {},
       "repair it, or add the entry by hand", ""},
      {"the file cannot be opened",
       [&] {
         connectCursor();
         return std::string();
       },
       "file unreadable",
       {{"file-unreadable", "The file cannot be read. The system call open failed: Permission denied."}}, {},
       "make the file, and the folders it is in, readable for you", "",
       [](fs_seam::Call call, int, const char* name) {
         return call == fs_seam::Call::open && name != nullptr && std::string_view(name) == "mcp.json" ? EACCES : 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home_.path() / "OlvaneFennicLorrow");
    fs::remove_all(file_.parent_path());
    fs::remove(elsewhere);
    testing::writeFile(helper_, "#!/bin/sh\n");
    fs::permissions(helper_, fs::perms(0755));
    testing::writeFile(otherHelper_, "#!/bin/sh\n");
    fs::permissions(otherHelper_, fs::perms(0755));
    const std::string resolvedHelper = fs::canonical(helper_).string();
    const std::string resolvedOther = fs::canonical(otherHelper_).string();
    store().setEnabled(true);
    now_ = *parseTimestamp("2025-03-01T08:15:30.250Z");
    const std::string id = c.setUp();
    const std::string secret = fs::is_regular_file(file_) && !id.empty() ? token() : "";
    const auto filled = [&](const std::string& text) {
      return replaced(text, {{"@ID", id}, {"@HELPER", resolvedHelper}, {"@OTHER", resolvedOther},
                             {"@FILE", file_.string()}, {"@ROOT", accessRoot()}, {"@ELSEWHERE", elsewhere.string()}});
    };

    Outcome table, document;
    {
      std::optional<fs_seam::ScopedHook> hook;
      if (c.hook) hook.emplace(c.hook);
      table = run({"status"});
      document = run({"status", "--json"});
    }

    std::string lines = "  cursor          " + c.shown + std::string(27 - c.shown.size(), ' ') + file_.string() + "\n";
    for (const Problem& problem : c.problems) lines += std::string(18, ' ') + filled(problem.sentence) + "\n";
    std::string mend;
    for (const std::string& command : c.commands) mend += (mend.empty() ? "" : ", then ") + command;
    lines += std::string(18, ' ') + "To mend: " + (c.advice.empty() ? mend : c.advice + ".") + "\n";
    if (!c.helper.empty()) lines += std::string(18, ' ') + "To take the entry away instead: " + kDisconnect + "\n";
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.err, "");
    EXPECT_NE(table.out.find(lines), std::string::npos) << table.out;
    EXPECT_TRUE(table.out.ends_with(kOneBroken)) << table.out;

    EXPECT_EQ(document.status, 1);
    EXPECT_EQ(document.err, "");
    const json parsed = json::parse(document.out);
    EXPECT_EQ(parsed["everyEntryWorks"], false);
    json expected = {{"client", "cursor"}, {"file", file_.string()}, {"state", c.problems.front().state}};
    json problems = json::array();
    for (const Problem& problem : c.problems) {
      problems.push_back({{"state", problem.state}, {"sentence", filled(problem.sentence)}});
    }
    expected["problems"] = problems;
    if (!c.commands.empty()) expected["commands"] = c.commands;
    if (!c.advice.empty()) expected["advice"] = c.advice;
    if (!c.helper.empty()) {
      expected["clientId"] = id;
      expected["helper"] = filled(c.helper);
      expected["removal"] = kDisconnect;
    }
    EXPECT_EQ(parsed["clients"][2], expected);
    if (!secret.empty()) {
      EXPECT_EQ(table.out.find(secret), std::string::npos);
      EXPECT_EQ(document.out.find(secret), std::string::npos);
    }
  }
}

// An entry that passes every check, and clients with no entry, make no problem: the exit status is
// 0. One broken entry among working ones makes it 1.
TEST_F(StatusCommandTest, ExitsWithOneOnlyWhenAnEntryCannotWork) {
  const Outcome none = run({"status"});
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.out.ends_with(noClients())) << none.out;

  const std::string id = connectCursor();
  testing::writeFile(home() / ".gemini" / "settings.json", "{\"theme\": \"dark\"}");
  now_ += 60;
  ASSERT_EQ(run({"connect", "claude-code"}).status, 0);
  const Outcome working = run({"status"});
  EXPECT_EQ(working.status, 0);
  const std::string h = home().string();
  EXPECT_NE(working.out.find("  claude-code     works                      " + h + "/.claude.json\n"
                             "  cursor          works                      " + h + "/.cursor/mcp.json\n"
                             "  gemini          no entry                   " + h + "/.gemini/settings.json\n"),
            std::string::npos)
      << working.out;
  EXPECT_TRUE(working.out.ends_with("/.config/goose/config.yaml\nEvery entry works.\n")) << working.out;
  const json document = json::parse(run({"status", "--json"}).out);
  EXPECT_EQ(document["everyEntryWorks"], true);
  EXPECT_EQ(document["accessEnabled"], true);
  EXPECT_EQ(document["accessData"], accessRoot());
  EXPECT_EQ(document["credentials"], json({{"active", 2}, {"revoked", 0}}));
  EXPECT_EQ(document["clients"][2],
            json({{"client", "cursor"}, {"clientId", id}, {"file", h + "/.cursor/mcp.json"},
                  {"helper", fs::canonical(helper_).string()}, {"state", "works"}}));
  EXPECT_EQ(document["clients"][3], json({{"client", "gemini"}, {"file", h + "/.gemini/settings.json"}, {"state", "no-entry"}}));

  store().setEnabled(false);
  const Outcome off = run({"status"});
  EXPECT_EQ(off.status, 1);
  EXPECT_TRUE(off.out.ends_with("2 clients' entries cannot work, or could not be checked; what mends each is under "
                                "it.\n"))
      << off.out;

  // The access data itself cannot be read: one sentence on the error stream, nothing else.
  testing::writeFile(stateFile(), "{");
  for (const char* format : {"", "--json"}) {
    SCOPED_TRACE(format);
    const Outcome broken = std::string(format).empty() ? run({"status"}) : run({"status", format});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err, "vocora-mcp-access: The access file access.json is damaged or of an unknown format, so "
                          "nothing was changed; repair it, or remove it to start over with access off and no "
                          "credentials.\n");
  }
}

// Without an absolute HOME, where the clients' files are cannot be told: status says so for each,
// with what to do, and cannot say that every entry works.
TEST_F(StatusCommandTest, WithoutAnAbsoluteHomeTheFilesCannotBeChecked) {
  variables()["HOME"] = "relative/home";
  const Outcome table = run({"status"});
  EXPECT_EQ(table.status, 1) << table.err;
  EXPECT_NE(table.out.find("  cursor          location unknown           (HOME is not an absolute path)\n"
                           "                  No home folder is known (HOME is not an absolute path), so where the "
                           "file is cannot be told.\n"
                           "                  To mend: set HOME to an absolute path.\n"
                           "  gemini  "),
            std::string::npos)
      << table.out;
  EXPECT_TRUE(table.out.ends_with("22 clients' entries cannot work, or could not be checked; what mends each is under "
                                  "it.\n"));
  const json document = json::parse(run({"status", "--json"}).out);
  EXPECT_EQ(document["clients"][2],
            json({{"advice", "set HOME to an absolute path"},
                  {"client", "cursor"},
                  {"problems", {{{"sentence", "No home folder is known (HOME is not an absolute path), so where the "
                                              "file is cannot be told."},
                                 {"state", "location-unknown"}}}},
                  {"state", "location-unknown"}}));
}

}  // namespace
}  // namespace vocora::access
