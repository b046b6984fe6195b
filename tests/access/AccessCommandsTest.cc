#include "VocoraMCPAccess/AccessCommands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/capi/vocora_kit.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/access/AccessCommandsFixture.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/TempDir.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kDisabled =
    "vocora-mcp-access: Agent access is switched off; switch it on with 'vocora-mcp-access enable' first.\n";

std::string usageLine(const std::string& synopsis) {
  return "Usage: vocora-mcp-access " + synopsis + "\nRun 'vocora-mcp-access help " + synopsis.substr(0, synopsis.find(' ')) +
         "' for more.\n";
}

std::string notACommand(const std::string& sentence) {
  return "vocora-mcp-access: " + sentence + " Run 'vocora-mcp-access --help' for the list of commands.\n";
}

TEST_F(AccessCommandsTest, WrongCommandLinesAreExplainedAndTouchNothing) {
  const std::string issueUsage =
      usageLine("issue --name NAME [--integration ID] [--helper PATH] [--format json|toml] [--page-budget N]");
  const std::string badBudget = "vocora-mcp-access: The page budget must be a whole number of bytes from 1000 to "
                                "100000000, not ";
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, "vocora-mcp-access: No command was given.\n\n" + usageText()},
      // An unknown command gets one line: the nearest commands, if any is near, and where the list is.
      {{"frobnicate"}, notACommand("\"frobnicate\" is not a command.")},
      {{"Status"}, notACommand("\"Status\" is not a command; did you mean \"status\"?")},
      {{"stauts", "--json"}, notACommand("\"stauts\" is not a command; did you mean \"status\"?")},
      {{"dis", "x"}, notACommand("\"dis\" is not a command; did you mean \"disable\", \"discard\" or \"disconnect\"?")},
      {{"--json"}, notACommand("\"--json\" is not a command.")},
      {{"help", "conect"}, notACommand("\"conect\" is not a command; did you mean \"connect\"?")},
      {{"help", "connect", "cursor"},
       "vocora-mcp-access: The help command takes one command's name, as in 'vocora-mcp-access help connect'.\n"},
      {{"--version", "status"}, "vocora-mcp-access: The option --version takes no argument.\n"},
      {{"status", "--yes"}, "vocora-mcp-access: \"--yes\" is not an option of the status command.\n" +
                                usageLine("status [--json]")},
      {{"enable", "now"}, "vocora-mcp-access: The enable command takes no argument \"now\".\n" + usageLine("enable")},
      {{"issue"}, "vocora-mcp-access: The issue command needs the client's name as --name NAME.\n" +
                      issueUsage},
      {{"issue", "--name"}, "vocora-mcp-access: The option --name needs a value.\n" +
                                issueUsage},
      {{"issue", "--name", "A", "--name=B"}, "vocora-mcp-access: The option \"--name\" is given twice.\n" +
                                                  issueUsage},
      {{"issue", "--name", "A", "--format", "yaml"},
       "vocora-mcp-access: The format must be json or toml, not \"yaml\".\n" +
           issueUsage},
      {{"issue", "--name", "A", "--helper="}, "vocora-mcp-access: The option --helper needs a path.\n" +
                                                  issueUsage},
      {{"issue", "--name", "A", "--token", "x"}, "vocora-mcp-access: \"--token\" is not an option of the issue command.\n" +
                                                     issueUsage},
      {{"issue", "--name", "A", "--page-budget", "40k"}, badBudget + "\"40k\".\n" + issueUsage},
      {{"issue", "--name", "A", "--page-budget=999"}, badBudget + "\"999\".\n" + issueUsage},
      {{"issue", "--name", "A", "--page-budget", "-40000"}, badBudget + "\"-40000\".\n" + issueUsage},
      {{"list", "--json=yes"}, "vocora-mcp-access: \"--json=yes\" is not an option of the list command.\n" + usageLine("list [--json]")},
      {{"revoke"}, "vocora-mcp-access: The revoke command needs a CLIENT_ID.\n" + usageLine("revoke CLIENT_ID")},
      {{"discard", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "x"},
       "vocora-mcp-access: The discard command takes no argument \"x\".\n" + usageLine("discard CLIENT_ID [--yes]")},
      {{"revoke", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"},
       "vocora-mcp-access: \"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\" is not a client identifier; those look like "
       "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d, and 'vocora-mcp-access list' shows them.\n" + usageLine("revoke CLIENT_ID")},
      {{"revoke", "\x1b[2J"}, "vocora-mcp-access: \"?[2J\" is not a client identifier; those look like "
                              "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d, and 'vocora-mcp-access list' shows them.\n" +
                                  usageLine("revoke CLIENT_ID")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_FALSE(fs::exists(home_.path() / "OlvaneFennicLorrow"));
  }
}

TEST_F(AccessCommandsTest, HelpGoesToStandardOutput) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"help", "help"}, {"help", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, usageText());
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_FALSE(fs::exists(home_.path() / "OlvaneFennicLorrow"));
}

// Each command's help is its own, whichever way it is asked for: shorter than the whole text, and
// without the other commands' usage lines.
TEST_F(AccessCommandsTest, EachCommandHasItsOwnHelp) {
  for (const Command* command : allCommands()) {
    const std::string name(command->name);
    SCOPED_TRACE(name);
    const Outcome asked = run({"help", name});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.err, "");
    EXPECT_TRUE(asked.out.starts_with("Usage: vocora-mcp-access " + name + (command->synopsis.empty() ? "\n" : " ")))
        << asked.out;
    EXPECT_NE(asked.out.find("  -h, --help"), std::string::npos);
    EXPECT_NE(asked.out.find("\nExit status: "), std::string::npos);
    EXPECT_LT(asked.out.size(), usageText().size() * 2 / 3);
    for (const Command* other : allCommands()) {
      if (other == command) continue;
      EXPECT_EQ(asked.out.find("vocora-mcp-access " + std::string(other->name) + " "), std::string::npos);
    }
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {name, "--help"}, {name, "-h"}, {name, "--json", "--help"}}) {
      SCOPED_TRACE(::testing::PrintToString(arguments));
      const Outcome outcome = run(arguments);
      // --json is no option of most commands: that is a wrong command line before --help is seen.
      if (arguments.size() == 3 && std::find(command->flagOptions.begin(), command->flagOptions.end(), "--json") ==
                                       command->flagOptions.end()) {
        EXPECT_EQ(outcome.status, 2);
        continue;
      }
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.out, asked.out);
    }
  }
  EXPECT_EQ(run({"status", "-h"}).out,
            "Usage: vocora-mcp-access status [--json]\n"
            "\n"
            "Show whether agent access is on, how many credentials are active and revoked,\n"
            "and for each client whether the server's entry in its file works; for one that\n"
            "cannot work, why, and the command that mends it. --json prints one JSON document.\n"
            "\n"
            "Options:\n"
            "  -h, --help           Show this text.\n"
            "\n"
            "Exit status: 0 every entry works (or there is none), 1 an entry cannot work or\n"
            "could not be checked, or the access data could not be read, 2 wrong command line.\n");
  EXPECT_FALSE(fs::exists(home_.path() / "OlvaneFennicLorrow"));
}

TEST_F(AccessCommandsTest, VersionIsTheBuildsVersion) {
  const Outcome outcome = run({"--version"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, std::string("vocora-mcp-access ") + VOCORA_KIT_VERSION + "\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(NearestCommandsTest, NamesWhatAMistypedCommandProbablyMeant) {
  const struct {
    std::string typed;
    std::vector<std::string_view> nearest;
  } cases[] = {
      {"stauts", {"status"}},                           // two letters swapped
      {"STATUS", {"status"}},                           // letter case
      {"conect", {"connect"}},                          // a letter left out
      {"disconnnect", {"disconnect"}},                  // one too many
      {"revoek", {"revoke"}},
      {"lsit", {"list"}},
      {"hlep", {"help"}},
      {"enabled", {"enable"}},
      {"st", {"status"}},                               // the start of one
      {"dis", {"disable", "discard", "disconnect"}},   // the start of several
      {"issu", {"issue"}},
      {"s", {}},                                        // too short to tell
      {"audti", {"audit"}},
      {"frobnicate", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(nearestCommands(c.typed), c.nearest);
  }
}
// Every refusal is one sentence on the error stream, status 1, and leaves access.json as it was.
TEST_F(AccessCommandsTest, RefusalsAreOneSentenceAndChangeNothing) {
  const fs::path notExecutable = programs_ / "plain-file";
  testing::writeFile(notExecutable, "");
  const fs::path notUtf8 = programs_ / "Vocora\xff";
  testing::writeFile(notUtf8, "");
  fs::permissions(notUtf8, fs::perms(0755));
  const std::string damaged = "vocora-mcp-access: The access file access.json is damaged or of an unknown format, so "
                              "nothing was changed; repair it, or remove it to start over with access off and no "
                              "credentials.\n";
  const std::string unknownId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const std::string unknownCredential =
      "vocora-mcp-access: No credential has this client identifier; the list of credentials shows the existing "
      "ones.\n";
  const std::function<void()> off = [] {};
  const std::function<void()> withCodex = [this] {
    store().setEnabled(true);
    store().createAuthorization("Codex", "codex", std::nullopt);
  };
  const std::function<void()> broken = [this] { testing::writeFile(stateFile(), R"({"schemaVersion":2})"); };
  const std::function<void()> linked = [this, withCodex] {
    withCodex();
    fs::rename(stateFile(), home_.path() / "elsewhere.json");
    fs::create_symlink(home_.path() / "elsewhere.json", stateFile());
  };
  const std::function<void()> blockedRoot = [this] { testing::writeFile(home_.path() / "OlvaneFennicLorrow", "a file"); };

  const struct {
    const char* label;
    std::function<void()> setUp;
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {"access off", off, {"issue", "--name", "Codex"}, kDisabled},
      {"blank name", withCodex, {"issue", "--name", " \n \r\n"},
       "vocora-mcp-access: A client name needs 1 to 100 characters besides blanks at either end.\n"},
      {"long name", withCodex, {"issue", "--name", std::string(101, 'n')},
       "vocora-mcp-access: A client name needs 1 to 100 characters besides blanks at either end.\n"},
      {"bad integration", withCodex, {"issue", "--name", "Other", "--integration", "Codex_CLI"},
       "vocora-mcp-access: The integration identifier is not valid; use 1 to 50 lower-case letters a-z, digits and "
       "hyphens, for example codex.\n"},
      {"taken integration", withCodex, {"issue", "--name", "Other", "--integration", "codex"},
       "vocora-mcp-access: An active credential for this integration exists already; revoke that one first.\n"},
      {"taken name", withCodex, {"issue", "--name", "CODEX"},
       "vocora-mcp-access: An active credential with this name exists already (names are compared ignoring case and "
       "accents); choose another name or revoke that one first.\n"},
      {"no helper", withCodex, {"issue", "--name", "Other", "--helper", "/nonexistent/VocoraMCP"},
       "vocora-mcp-access: There is no executable program at \"/nonexistent/VocoraMCP\"; name the server program with "
       "--helper PATH.\n"},
      {"helper not executable", withCodex, {"issue", "--name", "Other", "--helper", notExecutable.string()},
       "vocora-mcp-access: There is no executable program at \"" + notExecutable.string() +
           "\"; name the server program with --helper PATH.\n"},
      {"helper a directory", withCodex, {"issue", "--name", "Other", "--helper", programs_.path().string()},
       "vocora-mcp-access: There is no executable program at \"" + programs_.path().string() +
           "\"; name the server program with --helper PATH.\n"},
      {"helper not UTF-8", withCodex, {"issue", "--name", "Other", "--helper", notUtf8.string()},
       "vocora-mcp-access: The server program's path or the data folder's path is not UTF-8 text, which a client "
       "configuration cannot hold; nothing was issued.\n"},
      {"unknown revoke", withCodex, {"revoke", unknownId}, unknownCredential},
      {"unknown discard", off, {"discard", unknownId}, unknownCredential},
      {"broken status", broken, {"status"}, damaged},
      {"broken list", broken, {"list", "--json"}, damaged},
      {"broken enable", broken, {"enable"}, damaged},
      {"broken issue", broken, {"issue", "--name", "Codex"}, damaged},
      {"broken revoke", broken, {"revoke", unknownId}, damaged},
      {"linked file", linked, {"disable"},
       "vocora-mcp-access: Something other than a plain folder or file, such as a symbolic link, is in the place of "
       "the access data, so it was left alone and nothing was changed.\n"},
      {"blocked root", blockedRoot, {"enable"},
       "vocora-mcp-access: The access data in \"" + accessRoot() + "\" could not be used. The system call mkdir "
       "failed: Not a directory.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home_.path() / "OlvaneFennicLorrow");
    c.setUp();
    const std::string before = stateBytes();
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(stateBytes(), before);
  }
}

TEST_F(AccessCommandsTest, TheDefaultHelperMustBeThere) {
  store().setEnabled(true);
  helper_ = programs_ / "missing" / "VocoraMCP";
  const Outcome outcome = run({"issue", "--name", "Codex"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vocora-mcp-access: There is no VocoraMCP program beside this command at \"" +
                             helper_.string() + "\"; name the server program with --helper PATH.\n");
  EXPECT_TRUE(store().listAuthorizations().empty());
}

TEST_F(AccessCommandsTest, ManagesCredentialsFromIssueToDiscard) {
  EXPECT_EQ(run({"status"}).out,
            "Agent access: off\nCredentials: 0 active, 0 revoked\nAccess data: " + accessRoot() + "\n" + noClients());
  EXPECT_EQ(run({"list"}).out, "No credentials have been issued.\n");
  const Outcome enabled = run({"enable"});
  EXPECT_EQ(enabled.status, 0);
  EXPECT_EQ(enabled.out, "Agent access is on.\n");

  const Outcome issued = run({"issue", "--name", "  Claude Desktop ", "--integration", "claude-desktop"});
  ASSERT_EQ(issued.status, 0) << issued.err;
  const json server = json::parse(issued.out)["mcpServers"]["olvane_fennic_lorrow_history"];
  EXPECT_EQ(server["command"], helper_.string());
  EXPECT_EQ(server["args"], json::array({"serve"}));
  const std::string clientId = server["env"]["VOCORA_MCP_CLIENT_ID"];
  const std::string token = server["env"]["VOCORA_MCP_ACCESS_TOKEN"];
  EXPECT_EQ(store().requireAuthorized(clientId, token).helperExecutablePathHash,
            VocoraMCPAuthorizationStore::helperExecutablePathHash(helper_));
  EXPECT_EQ(issued.err, "vocora-mcp-access: Issued credential " + clientId +
                            " for \"Claude Desktop\"; its access token is in the configuration on standard output and "
                            "is shown only this once.\n");

  now_ += 60;
  const Outcome toml = run({"issue", "--name", "Red\x1b[31m Agent", "--format", "toml", "--page-budget", "12000"});
  ASSERT_EQ(toml.status, 0) << toml.err;
  ASSERT_EQ(toml.out.back(), '\n');
  const toml::table document = toml::parse(toml.out);
  const auto* env = document["mcp_servers"]["olvane_fennic_lorrow_history"]["env"].as_table();
  ASSERT_NE(env, nullptr);
  const std::string secondId = *(*env)["VOCORA_MCP_CLIENT_ID"].value<std::string>();
  EXPECT_NO_THROW(store().requireAuthorized(secondId, *(*env)["VOCORA_MCP_ACCESS_TOKEN"].value<std::string>()));
  EXPECT_EQ((*env)["VOCORA_MCP_PAGE_BUDGET"].value<std::string>(), "12000");
  EXPECT_EQ(document["mcp_servers"]["olvane_fennic_lorrow_history"]["command"].value<std::string>(), helper_.string());

  now_ += 60;
  const Outcome revoked = run({"revoke", clientId});
  EXPECT_EQ(revoked.status, 0);
  EXPECT_EQ(revoked.out, "Credential " + clientId + " is revoked; agents using it are refused from their next request.\n");
  EXPECT_EQ(run({"status"}).out,
            "Agent access: on\nCredentials: 1 active, 1 revoked\nAccess data: " + accessRoot() + "\n" + noClients());

  const Outcome table = run({"list"});
  EXPECT_EQ(table.out,
            "CLIENT ID                             CREATED                   REVOKED                   INTEGRATION     NAME\n" +
                secondId + "  2025-03-01T08:16:30.250Z  -                         -               Red?[31m Agent\n" +
                clientId + "  2025-03-01T08:15:30.250Z  2025-03-01T08:17:30.250Z  claude-desktop  Claude Desktop\n");
  const Outcome lines = run({"list", "--json"});
  EXPECT_EQ(lines.out, R"({"clientId":")" + secondId +
                           R"(","createdAt":"2025-03-01T08:16:30.250Z","displayName":"Red\u001b[31m Agent"})" "\n"
                           R"({"clientId":")" + clientId +
                           R"(","createdAt":"2025-03-01T08:15:30.250Z","displayName":"Claude Desktop",)"
                           R"("integrationIdentifier":"claude-desktop","revokedAt":"2025-03-01T08:17:30.250Z"})" "\n");
  // The token is only ever in the issue's standard output.
  for (const std::string& text : {issued.err, toml.err, table.out, lines.out, stateBytes()}) {
    EXPECT_EQ(text.find(token), std::string::npos);
  }

  const Outcome disabled = run({"disable"});
  EXPECT_EQ(disabled.out, "Agent access is off; the credentials are kept and work again once access is back on.\n");
  const Outcome discarded = run({"discard", clientId});
  EXPECT_EQ(discarded.out, "Credential " + clientId + " is discarded; its record is deleted.\n");
  EXPECT_EQ(run({"status"}).out,
            "Agent access: off\nCredentials: 1 active, 0 revoked\nAccess data: " + accessRoot() + "\n" + noClients());
}

// Discarding an active credential asks first on a terminal, and needs --yes without one; a revoked
// credential is discarded as it always was, without a question.
TEST_F(AccessCommandsTest, DiscardingAnActiveCredentialAsksFirst) {
  const std::string question = "The credential @ID (\"Cursor\") is active and named in Cursor's file \"" +
                               (home() / ".cursor" / "mcp.json").string() +
                               "\"; agents using it lose access at their next request, and its record is deleted "
                               "for good. Discard it? [y/N] ";
  const std::string discarded = "Credential @ID is discarded; its record is deleted.\n\"" +
                                (home() / ".cursor" / "mcp.json").string() +
                                "\" still names it: 'vocora-mcp-access connect cursor' gives Cursor a new credential, "
                                "'vocora-mcp-access disconnect cursor' takes the entry away.\n";
  const std::string kept = "vocora-mcp-access: Nothing was discarded.\n";
  const struct {
    const char* label;
    bool revoked;
    bool terminal;
    std::vector<std::string> answers;
    std::vector<std::string> options;
    int status;
    std::string out;  // @ID stands for the identifier
    std::string err;
    int linesRead;
  } cases[] = {
      {"no terminal", false, false, {}, {}, 2, "",
       "vocora-mcp-access: The credential @ID (\"Cursor\") is active; to discard it without a terminal to ask on, add "
       "--yes.\nUsage: vocora-mcp-access discard CLIENT_ID [--yes]\nRun 'vocora-mcp-access help discard' for more.\n",
       0},
      {"no terminal, --yes", false, false, {}, {"--yes"}, 0, discarded, "", 0},
      {"answered y", false, true, {"y"}, {}, 0, discarded, question, 1},
      {"answered Yes, with blanks and a carriage return", false, true, {" Yes \r"}, {}, 0, discarded, question, 1},
      {"answered n", false, true, {"n"}, {}, 1, "", question + kept, 1},
      {"answered nothing", false, true, {""}, {}, 1, "", question + kept, 1},
      {"answered something else", false, true, {"yes please"}, {}, 1, "", question + kept, 1},
      {"input ended", false, true, {}, {}, 1, "", question + "\n" + kept, 1},
      {"on a terminal, --yes", false, true, {}, {"--yes"}, 0, discarded, "", 0},
      {"revoked, no terminal", true, false, {}, {}, 0, discarded, "", 0},
      {"revoked, on a terminal", true, true, {"n"}, {}, 0, discarded, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home_.path() / "OlvaneFennicLorrow");
    fs::remove_all(home() / ".cursor");
    store().setEnabled(true);
    ASSERT_EQ(run({"connect", "cursor"}).status, 0);
    const std::string id = store().listAuthorizations().at(0).clientId.lowerText();
    if (c.revoked) store().revokeAuthorization(*Uuid::parse(id));
    terminal_ = c.terminal;
    answers_ = c.answers;
    linesRead_ = 0;
    std::vector<std::string> arguments = {"discard", id};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(arguments);
    const auto filled = [&](std::string text) {
      for (std::size_t at = text.find("@ID"); at != std::string::npos; at = text.find("@ID")) text.replace(at, 3, id);
      return text;
    };
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, filled(c.out));
    EXPECT_EQ(outcome.err, filled(c.err));
    EXPECT_EQ(linesRead_, c.linesRead);
    EXPECT_EQ(store().listAuthorizations().size(), c.status == 0 ? 0u : 1u);
  }
}

// The command a client starts and the path whose hash is stored name the same program: with
// ".." after a link, the lexical and the real parent differ, so the helper is resolved once.
TEST_F(AccessCommandsTest, TheHelperIsResolvedOnceForCommandAndHash) {
  store().setEnabled(true);
  const fs::path real = programs_ / "real" / "bin" / "VocoraMCP";
  testing::writeFile(real, "#!/bin/sh\n");
  fs::permissions(real, fs::perms(0755));
  fs::create_directories(programs_ / "real" / "lib");
  fs::create_symlink(programs_ / "real" / "lib", programs_ / "l");
  // What lexical folding of l/.. would name instead: another program.
  testing::writeFile(programs_ / "bin" / "VocoraMCP", "#!/bin/sh\nexit 1\n");
  fs::permissions(programs_ / "bin" / "VocoraMCP", fs::perms(0755));
  const std::string given = (programs_ / "l" / ".." / "bin" / "VocoraMCP").string();
  const std::string resolved = fs::canonical(real).string();

  const Outcome issued = run({"issue", "--name", "Codex", "--helper", given});
  ASSERT_EQ(issued.status, 0) << issued.err;
  const json server = json::parse(issued.out)["mcpServers"]["olvane_fennic_lorrow_history"];
  EXPECT_EQ(server["command"], resolved);
  EXPECT_EQ(store().listAuthorizations().at(0).helperExecutablePathHash,
            VocoraMCPAuthorizationStore::helperExecutablePathHash(resolved));

  now_ += 60;
  const Outcome connected = run({"connect", "cursor", "--helper", given});
  ASSERT_EQ(connected.status, 0) << connected.err;
  const json entry = json::parse(testing::readFile(home() / ".cursor" / "mcp.json"))["mcpServers"]["olvane_fennic_lorrow_history"];
  EXPECT_EQ(entry["command"], resolved);
  EXPECT_EQ(store().listAuthorizations().at(0).helperExecutablePathHash,
            VocoraMCPAuthorizationStore::helperExecutablePathHash(resolved));

  // A relative --helper is taken against the current directory, then resolved the same way.
  const fs::path before = fs::current_path();
  fs::current_path(programs_.path());
  now_ += 60;
  const Outcome relative = run({"issue", "--name", "Relative", "--helper", "l/../bin/VocoraMCP"});
  fs::current_path(before);
  ASSERT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(json::parse(relative.out)["mcpServers"]["olvane_fennic_lorrow_history"]["command"], resolved);
}

// A client that drops XDG_DATA_HOME must still reach the data the credential was issued in.
TEST_F(AccessCommandsTest, IssueCarriesTheDataFolderFoundThroughXdgDataHome) {
  store().setEnabled(true);
  variables()["XDG_DATA_HOME"] = home_.path().string();
  const Outcome json_ = run({"issue", "--name", "Claude Desktop"});
  ASSERT_EQ(json_.status, 0) << json_.err;
  EXPECT_EQ(json::parse(json_.out)["mcpServers"]["olvane_fennic_lorrow_history"]["env"]["XDG_DATA_HOME"],
            home_.path().string());
  const Outcome toml_ = run({"issue", "--name", "Codex", "--format", "toml"});
  ASSERT_EQ(toml_.status, 0) << toml_.err;
  EXPECT_EQ(toml::parse(toml_.out)["mcp_servers"]["olvane_fennic_lorrow_history"]["env"]["XDG_DATA_HOME"].value<std::string>(),
            home_.path().string());

  variables().erase("XDG_DATA_HOME");
  const Outcome without = run({"issue", "--name", "Cursor"});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(json::parse(without.out)["mcpServers"]["olvane_fennic_lorrow_history"]["env"].size(), 2u);
}

TEST_F(AccessCommandsTest, ACredentialWhoseConfigurationCannotBeShownIsWithdrawn) {
  store().setEnabled(true);
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  const Outcome outcome = run({"issue", "--name", "Codex"}, &broken);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "vocora-mcp-access: The configuration could not be written to standard output, so the new credential was "
            "withdrawn.\n");
  EXPECT_TRUE(store().listAuthorizations().empty());
}

}  // namespace
}  // namespace vocora::access
