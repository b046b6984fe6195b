// `connect`, `disconnect` and the clients in `status`, over real files in a temporary home folder.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>

#include "tests/access/AccessCommandsFixture.h"
#include "tests/testing/Thrown.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

const std::string kServer = "olvane_fennic_lorrow_history";

struct Entry {
  std::string command;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};

// Our entry in a client's file, read with the parsers the clients' formats call for.
std::optional<Entry> entryIn(const fs::path& file) {
  const std::string text = testing::readFile(file);
  Entry entry;
  if (file.extension() == ".toml") {
    const toml::table document = toml::parse(text);
    const toml::node_view server = document["mcp_servers"][kServer];
    if (!server) return std::nullopt;
    entry.command = server["command"].value_or(std::string());
    for (const auto& argument : *server["args"].as_array()) entry.arguments.push_back(*argument.value<std::string>());
    for (const auto& [name, value] : *server["env"].as_table()) entry.environment[std::string(name.str())] = *value.value<std::string>();
    return entry;
  }
  const ordered_json document = ordered_json::parse(text);
  if (!document.contains("mcpServers") || !document["mcpServers"].contains(kServer)) return std::nullopt;
  const ordered_json& server = document["mcpServers"][kServer];
  entry.command = server["command"];
  entry.arguments = server["args"];
  entry.environment = server["env"];
  return entry;
}

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class ConnectCommandsTest : public AccessCommandsTest {
 protected:
  ConnectCommandsTest() { store().setEnabled(true); }

  std::string helper() const { return fs::canonical(helper_).string(); }

  // The client's one active credential.
  std::optional<VocoraMCPAuthorizationRecord> activeCredential(const std::string& client) const {
    for (const auto& record : store().listAuthorizations()) {
      if (record.isActive() && record.integrationIdentifier == client) return record;
    }
    return std::nullopt;
  }

  // The file's entry must name the helper and a credential the server accepts.
  Entry acceptedEntry(const fs::path& file) const {
    const std::optional<Entry> entry = entryIn(file);
    EXPECT_TRUE(entry.has_value()) << file;
    if (!entry) return {};
    EXPECT_EQ(entry->command, helper());
    EXPECT_EQ(entry->arguments, std::vector<std::string>{"serve"});
    EXPECT_NO_THROW(store().requireAuthorized(entry->environment.at("VOCORA_MCP_CLIENT_ID"),
                                              entry->environment.at("VOCORA_MCP_ACCESS_TOKEN")));
    return *entry;
  }

  std::string connected(const std::string& label, const fs::path& file, const std::string& clientId) const {
    return "Connected " + label + ": \"" + file.string() + "\" starts \"" + helper() + "\" with the new credential " +
           clientId + ".\n";
  }
};

TEST_F(ConnectCommandsTest, ConnectsEachClientThroughItsOwnFile) {
  const struct {
    std::string client;
    std::string label;
    fs::path file;
    std::vector<fs::path> createdFolders;
  } cases[] = {
      {"claude-desktop", "Claude Desktop (claude-desktop)", home() / ".config/Claude/claude_desktop_config.json",
       {home() / ".config", home() / ".config/Claude"}},
      {"claude-code", "Claude Code (claude-code)", home() / ".claude.json", {}},
      {"cursor", "Cursor (cursor)", home() / ".cursor/mcp.json", {home() / ".cursor"}},
      {"gemini", "Gemini CLI (gemini)", home() / ".gemini/settings.json", {home() / ".gemini"}},
      {"qwen", "Qwen Code (qwen)", home() / ".qwen/settings.json", {home() / ".qwen"}},
      {"codex", "Codex (codex)", home() / ".codex/config.toml", {home() / ".codex"}},
  };
  std::string statusLines = "Clients:\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    now_ += 60;
    const Outcome outcome = run({"connect", c.client});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::optional<VocoraMCPAuthorizationRecord> credential = activeCredential(c.client);
    ASSERT_TRUE(credential.has_value());
    EXPECT_EQ(credential->displayName, c.label.substr(0, c.label.find(" (")));
    EXPECT_EQ(credential->helperExecutablePathHash, VocoraMCPAuthorizationStore::helperExecutablePathHash(helper()));
    EXPECT_EQ(outcome.out, connected(c.label, c.file, credential->clientId.lowerText()));
    EXPECT_EQ(outcome.err, "");

    const Entry entry = acceptedEntry(c.file);
    EXPECT_EQ(entry.environment.size(), 2u);
    EXPECT_EQ(entry.environment.at("VOCORA_MCP_CLIENT_ID"), credential->clientId.lowerText());
    EXPECT_EQ(modeOf(c.file), 0600u);
    for (const fs::path& folder : c.createdFolders) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    std::string label = c.client;
    label.resize(16, ' ');
    statusLines += "  " + label + "entry, credential active   " + c.file.string() + "\n";
  }
  const Outcome status = run({"status"});
  EXPECT_EQ(status.out, "Agent access: on\nCredentials: 6 active, 0 revoked\nAccess data: " + accessRoot() + "\n" +
                            statusLines);

  // XDG_CONFIG_HOME and CODEX_HOME move the Claude Desktop and Codex files when they are absolute.
  const fs::path config = home() / "elsewhere" / "config";
  const fs::path codex = home() / "elsewhere" / "codex";
  variables()["XDG_CONFIG_HOME"] = config.string();
  variables()["CODEX_HOME"] = codex.string();
  for (const auto& [client, file] : {std::pair{"claude-desktop", config / "Claude/claude_desktop_config.json"},
                                     std::pair{"codex", codex / "config.toml"}}) {
    SCOPED_TRACE(client);
    now_ += 60;
    ASSERT_EQ(run({"connect", client}).status, 0);
    acceptedEntry(file);
  }
}

TEST_F(ConnectCommandsTest, ConnectingAgainRotatesTheCredential) {
  const fs::path file = home() / ".claude.json";
  ASSERT_EQ(run({"connect", "claude-code"}).status, 0);
  const Entry first = acceptedEntry(file);
  now_ += 60;
  const Outcome again = run({"connect", "claude-code", "--name", "Claude Code on the laptop"});
  ASSERT_EQ(again.status, 0) << again.err;
  const Entry second = acceptedEntry(file);
  const std::string firstId = first.environment.at("VOCORA_MCP_CLIENT_ID");
  const std::string secondId = second.environment.at("VOCORA_MCP_CLIENT_ID");
  EXPECT_EQ(again.out, connected("Claude Code (claude-code)", file, secondId) + "The earlier credential " + firstId +
                           " is revoked.\n");

  EXPECT_EQ(ordered_json::parse(testing::readFile(file))["mcpServers"].size(), 1u);
  EXPECT_EQ(testing::thrownBy([&] {
              store().requireAuthorized(firstId, first.environment.at("VOCORA_MCP_ACCESS_TOKEN"));
            }),
            "denied:authorization_unavailable");
  const auto records = store().listAuthorizations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].displayName, "Claude Code on the laptop");
  EXPECT_TRUE(records[0].isActive());
  EXPECT_FALSE(records[1].isActive());
}

// JSON files: every other key keeps its value and its place, and the indentation the file had;
// connecting and disconnecting again gives back the file as rewritten once.
TEST_F(ConnectCommandsTest, JsonFilesKeepEveryOtherSettingInOrder) {
  const struct {
    const char* label;
    std::string before;
    std::string afterDisconnect;
  } cases[] = {
      {"four spaces, other servers, no entry yet",
       "{\n    \"zeta\": true,\n    \"mcpServers\": {\"other\": {\"command\": \"/bin/other\", \"env\": {\"B\": \"2\", \"A\": \"1\"}}},\n"
       "    \"alpha\": [1, 2.5, -3e2, \"\xc3\xa9/\\u00e8\", null, {}]\n}\n",
       "{\n    \"zeta\": true,\n    \"mcpServers\": {\n        \"other\": {\n            \"command\": \"/bin/other\",\n"
       "            \"env\": {\n                \"B\": \"2\",\n                \"A\": \"1\"\n            }\n        }\n    },\n"
       "    \"alpha\": [\n        1,\n        2.5,\n        -300.0,\n        \"\xc3\xa9/\xc3\xa8\",\n        null,\n        {}\n    ]\n}\n"},
      {"tabs, a stale entry between two servers",
       "{\n\t\"mcpServers\": {\n\t\t\"a\": {},\n\t\t\"olvane_fennic_lorrow_history\": {\"command\": \"/old\"},\n\t\t\"b\": {}\n\t},\n"
       "\t\"theme\": \"dark\"\n}",
       "{\n\t\"mcpServers\": {\n\t\t\"a\": {},\n\t\t\"b\": {}\n\t},\n\t\"theme\": \"dark\"\n}"},
      {"one line", R"({"theme":"dark","mcpServers":{}})", R"({"theme":"dark","mcpServers":{}})"},
      {"empty file", "", "{\n  \"mcpServers\": {}\n}\n"},
  };
  const fs::path file = home() / ".gemini" / "settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::writeFile(file, c.before);
    fs::permissions(file, fs::perms(0640));
    now_ += 60;
    const Outcome connectedOutcome = run({"connect", "gemini"});
    ASSERT_EQ(connectedOutcome.status, 0) << connectedOutcome.err;
    acceptedEntry(file);
    EXPECT_EQ(modeOf(file), 0640u);

    // The settings as they were, with our entry where the stale one was, or last.
    ordered_json expected = c.before.empty() ? ordered_json::object() : ordered_json::parse(c.before);
    ordered_json written = ordered_json::parse(testing::readFile(file));
    expected["mcpServers"][kServer] = written["mcpServers"][kServer];
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.dump(), expected.dump());

    const Outcome disconnected = run({"disconnect", "gemini"});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(file), c.afterDisconnect);
  }
}

// config.toml is edited as text: our tables go, the new section is appended, and every other byte
// (comments, spacing, other servers, line ends) stays.
TEST_F(ConnectCommandsTest, CodexConfigKeepsEveryOtherByte) {
  const struct {
    const char* label;
    std::optional<std::string> before;
    std::string kept;  // what precedes our section after connecting
    std::string afterDisconnect;
    std::string lineEnd = "\n";
  } cases[] = {
      {"no file", std::nullopt, "", ""},
      {"comments, odd spacing, another server, no final line feed",
       "model = \"o3\"   # mine\n[mcp_servers.other]\ncommand=\"x\"\n  args = [ \"a\",\n  \"[mcp_servers.olvane_fennic_lorrow_history]\" ]\n\n"
       "# profiles follow\n[profiles.fast]\nmodel = 'o4'",
       "model = \"o3\"   # mine\n[mcp_servers.other]\ncommand=\"x\"\n  args = [ \"a\",\n  \"[mcp_servers.olvane_fennic_lorrow_history]\" ]\n\n"
       "# profiles follow\n[profiles.fast]\nmodel = 'o4'\n\n",
       "model = \"o3\"   # mine\n[mcp_servers.other]\ncommand=\"x\"\n  args = [ \"a\",\n  \"[mcp_servers.olvane_fennic_lorrow_history]\" ]\n\n"
       "# profiles follow\n[profiles.fast]\nmodel = 'o4'\n"},
      {"our old tables in the middle, spelt differently, with a sub-table",
       "approval_policy = \"never\"\n\n[ mcp_servers . \"olvane_fennic_lorrow_history\" ]  # by hand\ncommand = \"/old/VocoraMCP\"\n"
       "args = [\"serve\"]\n\n[mcp_servers.olvane_fennic_lorrow_history.env]\nVOCORA_MCP_CLIENT_ID = \"x\"\n\n"
       "# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n",
       "approval_policy = \"never\"\n\n# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n\n",
       "approval_policy = \"never\"\n\n# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n"},
      {"what '>>' appended once, at the end", "a = 1\n\n[mcp_servers.olvane_fennic_lorrow_history]\ncommand = \"/old\"\n",
       "a = 1\n\n", "a = 1\n"},
      {"CRLF line ends", "a = 1\r\n[b]\r\nc = 2\r\n", "a = 1\r\n[b]\r\nc = 2\r\n\r\n", "a = 1\r\n[b]\r\nc = 2\r\n", "\r\n"},
  };
  const fs::path file = home() / ".codex" / "config.toml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(file.parent_path());
    if (c.before) testing::writeFile(file, *c.before);
    now_ += 60;
    const Outcome outcome = run({"connect", "codex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Entry entry = acceptedEntry(file);
    const std::string& le = c.lineEnd;
    EXPECT_EQ(testing::readFile(file),
              c.kept + "[mcp_servers.olvane_fennic_lorrow_history]" + le + "command = \"" + helper() + "\"" + le +
                  "args = [\"serve\"]" + le + "env = { VOCORA_MCP_CLIENT_ID = \"" +
                  entry.environment.at("VOCORA_MCP_CLIENT_ID") + "\", VOCORA_MCP_ACCESS_TOKEN = \"" +
                  entry.environment.at("VOCORA_MCP_ACCESS_TOKEN") + "\" }" + le);

    const Outcome disconnected = run({"disconnect", "codex"});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(file), c.afterDisconnect);
  }
}

// A file this command cannot edit without loss is refused with one sentence, by connect and
// disconnect alike: the file keeps every byte and no credential is issued or revoked.
TEST_F(ConnectCommandsTest, RefusesFilesItCannotEditAndChangesNothing) {
  const fs::path elsewhere = home() / "dotfiles" / "claude.json";
  testing::writeFile(elsewhere, "{}");
  const auto quoted = [](const fs::path& file) { return "\"" + file.string() + "\""; };
  const fs::path gemini = home() / ".gemini" / "settings.json";
  const fs::path claude = home() / ".claude.json";
  const fs::path cursor = home() / ".cursor" / "mcp.json";
  const fs::path codex = home() / ".codex" / "config.toml";
  const std::string commentsLost = ", which rewriting it would lose, so it was left unchanged; remove them, or add the entry by hand.\n";
  const struct {
    const char* label;
    std::string client;
    fs::path file;
    std::function<void()> setUp;
    std::string err;
  } cases[] = {
      {"line comment", "gemini", gemini, [&] { testing::writeFile(gemini, "{\n  // mine\n  \"theme\": \"dark\"\n}\n"); },
       "vocora-mcp-access: The file " + quoted(gemini) + " holds comments" + commentsLost},
      {"block comment", "gemini", gemini, [&] { testing::writeFile(gemini, "/* mine */ {}"); },
       "vocora-mcp-access: The file " + quoted(gemini) + " holds comments" + commentsLost},
      {"trailing comma", "claude-code", claude, [&] { testing::writeFile(claude, "{\n  \"a\": 1,\n}\n"); },
       "vocora-mcp-access: The file " + quoted(claude) +
           " is not valid JSON (line 3, column 1), so it was left unchanged; repair it, or add the entry by hand.\n"},
      {"not UTF-8", "claude-code", claude, [&] { testing::writeFile(claude, "{\"a\": \"\xff\"}"); },
       "vocora-mcp-access: The file " + quoted(claude) +
           " is not valid JSON (line 1, column 8), so it was left unchanged; repair it, or add the entry by hand.\n"},
      {"not an object", "cursor", cursor, [&] { testing::writeFile(cursor, "[1, 2]\n"); },
       "vocora-mcp-access: The file " + quoted(cursor) +
           " does not hold a JSON object, so it was left unchanged; repair it, or move it away to start a new one.\n"},
      {"mcpServers not an object", "cursor", cursor, [&] { testing::writeFile(cursor, "{\"mcpServers\": []}"); },
       "vocora-mcp-access: The file " + quoted(cursor) +
           " has an \"mcpServers\" member that is not an object, so it was left unchanged; repair it.\n"},
      {"a key twice", "cursor", cursor, [&] { testing::writeFile(cursor, "{\"mcpServers\": {}, \"a\": {\"b\": 1, \"b\": 2}}"); },
       "vocora-mcp-access: The file " + quoted(cursor) +
           " has the key \"b\" twice in one object, which rewriting it would merge, so it was left unchanged; remove "
           "one of them.\n"},
      {"TOML that does not parse", "codex", codex, [&] { testing::writeFile(codex, "a = 1\na = 2\n"); },
       "vocora-mcp-access: The file " + quoted(codex) +
           " is not valid TOML (line 2, column 5: Error while parsing key-value pair: cannot redefine existing integer 'a'), so it was left unchanged; "
           "repair it, or add the entry by hand.\n"},
      {"our server as an inline table", "codex", codex,
       [&] { testing::writeFile(codex, "[mcp_servers]\nolvane_fennic_lorrow_history = { command = \"x\" }\n"); },
       "vocora-mcp-access: The file " + quoted(codex) +
           " defines the olvane_fennic_lorrow_history server other than as its own "
           "[mcp_servers.olvane_fennic_lorrow_history] table, so it was left unchanged; remove that definition by hand.\n"},
      {"symbolic link", "claude-code", claude, [&] { fs::create_symlink(elsewhere, claude); },
       "vocora-mcp-access: The file " + quoted(claude) +
           " is a symbolic link, and this command never writes through one, so it was left unchanged; add the entry "
           "by hand, or put the file itself in the link's place.\n"},
      {"a folder in its place", "cursor", cursor, [&] { fs::create_directories(cursor); },
       "vocora-mcp-access: Something other than a plain file is at " + quoted(cursor) + ", so it was left unchanged.\n"},
  };
  // A credential of the client's already, so that disconnect would have one to revoke.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const fs::path& folder : {home() / ".gemini", home() / ".cursor", home() / ".codex"}) fs::remove_all(folder);
    fs::remove(claude);
    c.setUp();
    const std::string bytes = fs::is_regular_file(c.file) ? testing::readFile(c.file) : "";
    const std::string state = stateBytes();
    for (const char* command : {"connect", "disconnect"}) {
      SCOPED_TRACE(command);
      const Outcome outcome = run({command, c.client});
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, c.err);
      EXPECT_EQ(fs::is_regular_file(c.file) ? testing::readFile(c.file) : "", bytes);
      EXPECT_EQ(stateBytes(), state);
    }
  }
  EXPECT_EQ(testing::readFile(elsewhere), "{}");
}

TEST_F(ConnectCommandsTest, RefusalsOfTheStoreComeBeforeAnyChange) {
  const fs::path file = home() / ".claude.json";
  ASSERT_EQ(run({"connect", "claude-code"}).status, 0);
  const std::string bytes = testing::readFile(file);
  // Another active credential holds the name asked for.
  store().createAuthorization("Laptop", std::nullopt, std::nullopt);
  const std::string state = stateBytes();
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {"name taken", {"connect", "claude-code", "--name", "LAPTOP"},
       "vocora-mcp-access: An active credential named \"Laptop\" exists already (names are compared ignoring case and "
       "accents); choose another name with --name, or revoke that one first.\n"},
      {"blank name", {"connect", "claude-code", "--name", " \n"},
       "vocora-mcp-access: A client name needs 1 to 100 characters besides blanks at either end.\n"},
      {"no helper", {"connect", "claude-code", "--helper", "/nonexistent/VocoraMCP"},
       "vocora-mcp-access: There is no executable program at \"/nonexistent/VocoraMCP\"; name the server program "
       "with --helper PATH.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(testing::readFile(file), bytes);
    EXPECT_EQ(stateBytes(), state);
  }
  store().setEnabled(false);
  const std::string off = stateBytes();
  const Outcome disabled = run({"connect", "claude-code"});
  EXPECT_EQ(disabled.status, 1);
  EXPECT_EQ(disabled.err,
            "vocora-mcp-access: Agent access is switched off; switch it on with 'vocora-mcp-access enable' first.\n");
  EXPECT_EQ(testing::readFile(file), bytes);
  EXPECT_EQ(stateBytes(), off);
}

TEST_F(ConnectCommandsTest, WrongCommandLinesAreExplained) {
  const std::string connectUsage =
      "Usage: vocora-mcp-access connect CLIENT [--name NAME] [--helper PATH]\nRun 'vocora-mcp-access --help' for more.\n";
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"connect"}, "vocora-mcp-access: The connect command needs a CLIENT.\n" + connectUsage},
      {{"connect", "vscode"},
       "vocora-mcp-access: \"vscode\" is not a client this command connects; those are claude-desktop, claude-code, "
       "cursor, gemini, qwen and codex.\n" + connectUsage},
      {{"connect", "codex", "--format", "toml"},
       "vocora-mcp-access: \"--format\" is not an option of the connect command.\n" + connectUsage},
      {{"disconnect", "codex", "cursor"},
       "vocora-mcp-access: The disconnect command takes no argument \"cursor\".\n"
       "Usage: vocora-mcp-access disconnect CLIENT\nRun 'vocora-mcp-access --help' for more.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.err);
  }
  EXPECT_FALSE(fs::exists(home() / ".codex"));
}

TEST_F(ConnectCommandsTest, DisconnectRemovesOnlyOurEntryAndRevokes) {
  const fs::path file = home() / ".qwen" / "settings.json";
  testing::writeFile(file, "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  },\n  \"ui\": 1\n}\n");
  ASSERT_EQ(run({"connect", "qwen"}).status, 0);
  const Entry entry = acceptedEntry(file);
  const std::string clientId = entry.environment.at("VOCORA_MCP_CLIENT_ID");

  const Outcome outcome = run({"disconnect", "qwen"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Removed the history server's entry from \"" + file.string() +
                             "\".\nRevoked the credential " + clientId + " of Qwen Code (qwen).\n");
  EXPECT_EQ(testing::readFile(file),
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  },\n  \"ui\": 1\n}\n");
  EXPECT_EQ(testing::thrownBy([&] { store().requireAuthorized(clientId, entry.environment.at("VOCORA_MCP_ACCESS_TOKEN")); }),
            "denied:authorization_unavailable");

  const std::string state = stateBytes();
  const Outcome again = run({"disconnect", "qwen"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Qwen Code (qwen) is not connected: \"" + file.string() +
                           "\" holds no entry for the history server and no active credential is issued for it.\n");
  EXPECT_EQ(stateBytes(), state);

  // The entry's credential, revoked or unknown, shows in status.
  ASSERT_EQ(run({"connect", "qwen"}).status, 0);
  const std::string connectedBytes = testing::readFile(file);
  run({"revoke", activeCredential("qwen")->clientId.lowerText()});
  EXPECT_NE(run({"status"}).out.find("  qwen            entry, credential revoked  " + file.string() + "\n"),
            std::string::npos);
  testing::writeFile(file, connectedBytes.substr(0, connectedBytes.find("VOCORA_MCP_ACCESS_TOKEN")) +
                               "VOCORA_MCP_ACCESS_TOKEN\": \"wrong\", \"VOCORA_MCP_CLIENT_ID\": \"" + clientId +
                               "\"}}}, \"ui\": 1}");
  EXPECT_NE(run({"status"}).out.find("  qwen            entry, credential unknown  " + file.string() + "\n"),
            std::string::npos);
  testing::writeFile(file, "{,");
  EXPECT_NE(run({"status"}).out.find("  qwen            file unreadable            " + file.string() + "\n"),
            std::string::npos);
}

// When the new file cannot be written (here: it would exceed the process's file size limit), the
// new credential is revoked again and the file is left as it was, with no temporary file beside it.
TEST_F(ConnectCommandsTest, ACredentialWhoseFileCannotBeWrittenIsRevokedAgain) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  ASSERT_EQ(run({"connect", "cursor"}).status, 0);
  const std::string earlierId = activeCredential("cursor")->clientId.lowerText();
  // Larger than the limit below; access.json stays well under it.
  ordered_json document = ordered_json::parse(testing::readFile(file));
  document["notes"] = std::string(20000, 'n');
  testing::writeFile(file, document.dump(2));
  const std::string bytes = testing::readFile(file);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  now_ += 60;
  const Outcome outcome = run({"connect", "cursor"});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedHandler);

  const auto records = store().listAuthorizations();
  ASSERT_EQ(records.size(), 2u);
  const std::string newId = records[0].clientId.lowerText();
  EXPECT_FALSE(records[0].isActive());
  EXPECT_FALSE(records[1].isActive());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "vocora-mcp-access: The file \"" + file.string() + "\" could not be written (File too large), "
                         "so the new credential " + newId + " was revoked again; the earlier credential " + earlierId +
                         " was revoked before, so connect again once the file can be written.\n");
  EXPECT_EQ(testing::readFile(file), bytes);
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(file.parent_path())) names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"mcp.json"});
}

// Connected while XDG_DATA_HOME named the data folder, the entry carries it, so a client that starts
// the server with only HOME and PATH reaches the same data.
TEST_F(ConnectCommandsTest, TheEntryCarriesTheDataFolderFoundThroughXdgDataHome) {
  variables()["XDG_DATA_HOME"] = home_.path().string();
  for (const auto& [client, file] : {std::pair{"codex", home() / ".codex/config.toml"},
                                     std::pair{"claude-desktop", home() / ".config/Claude/claude_desktop_config.json"}}) {
    SCOPED_TRACE(client);
    now_ += 60;
    ASSERT_EQ(run({"connect", client}).status, 0);
    const Entry entry = acceptedEntry(file);
    EXPECT_EQ(entry.environment.size(), 3u);
    EXPECT_EQ(entry.environment.at("XDG_DATA_HOME"), home_.path().string());
  }
}

}  // namespace
}  // namespace vocora::access
