// `connect`, `disconnect` and the clients in `status`, over real files in a temporary home folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <mutex>
#include <set>
#include <thread>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPAccess/clientconfig/YamlDocument.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "tests/access/AccessCommandsFixture.h"
#include "tests/hardening/FaultInjection.h"
#include "tests/testing/ProcessTesting.h"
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

// Our entry in an "mcpServers" JSON file or a Codex config.toml, read with the parsers the clients'
// formats call for.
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
  const ordered_json document = ordered_json::parse(text, nullptr, true, true);
  if (!document.contains("mcpServers") || !document["mcpServers"].contains(kServer)) return std::nullopt;
  const ordered_json& server = document["mcpServers"][kServer];
  entry.command = server["command"];
  entry.arguments = server["args"];
  entry.environment = server["env"];
  return entry;
}

// The client identifier and token written into `text`, whatever its shape.
std::pair<std::string, std::string> credentialIn(const std::string& text) {
  std::smatch id, token;
  EXPECT_TRUE(std::regex_search(text, id, std::regex(R"re(VOCORA_MCP_CLIENT_ID"? ?[:=] ?"([0-9a-f-]{36})")re")));
  EXPECT_TRUE(std::regex_search(text, token, std::regex(R"re(VOCORA_MCP_ACCESS_TOKEN"? ?[:=] ?"([A-Za-z0-9_-]{43})")re")));
  return {id.size() > 1 ? id[1].str() : "", token.size() > 1 ? token[1].str() : ""};
}

// `pattern` with @HELPER, @ID and @TOKEN replaced.
std::string filled(std::string pattern, const std::string& helper, const std::pair<std::string, std::string>& credential) {
  for (const auto& [mark, value] :
       {std::pair{std::string("@HELPER"), helper}, {"@ID", credential.first}, {"@TOKEN", credential.second}}) {
    for (std::size_t at = pattern.find(mark); at != std::string::npos; at = pattern.find(mark, at + value.size())) {
      pattern.replace(at, mark.size(), value);
    }
  }
  return pattern;
}

// The page budget connect writes for `client`, as text; empty when it writes none.
std::string budgetOf(std::string_view client) {
  const std::optional<std::uint64_t>& budget = findAgentClient(client)->pageBudget;
  return budget ? std::to_string(*budget) : "";
}

// A new JSON file as connect writes it: `container` holding our entry, whose members besides
// args, command and env are `after`, and whose env sets the page budget `budget` unless it is empty.
std::string newJsonFile(const std::string& container, const std::string& after = "", const std::string& budget = "") {
  return "{\n  \"" + container + "\": {\n    \"" + kServer +
         "\": {\n      \"args\": [\n        \"serve\"\n      ],\n      \"command\": \"@HELPER\",\n"
         "      \"env\": {\n        \"VOCORA_MCP_ACCESS_TOKEN\": \"@TOKEN\",\n"
         "        \"VOCORA_MCP_CLIENT_ID\": \"@ID\"" +
         (budget.empty() ? "" : ",\n        \"VOCORA_MCP_PAGE_BUDGET\": \"" + budget + "\"") + "\n      }" +
         (after.empty() ? "" : ",\n      " + after) + "\n    }\n  }\n}\n";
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

  bool works(const std::pair<std::string, std::string>& credential) const {
    return testing::thrownBy([&] { store().requireAuthorized(credential.first, credential.second); }) == "nothing";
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

  // What connect says; `earlier`, when given, is the credential it revoked.
  std::string connected(const std::string& label, const fs::path& file, const std::string& clientId,
                        const std::string& earlier = "") const {
    const std::string name = label.substr(0, label.find(" ("));
    return "Connected " + label + ": \"" + file.string() + "\" starts \"" + helper() + "\" with the new credential " +
           clientId + ".\n" +
           (earlier.empty() ? "" : "The earlier credential " + earlier + " is revoked, so any " + name +
                                       " session running now loses access at its next request.\n") +
           "Next: restart " + name + " so that it starts the server with the new credential.\n";
  }
};

// Each client's file, created by connect, byte for byte: where the client looks for it, the object
// that holds its servers, and the shape of the entry.
TEST_F(ConnectCommandsTest, ConnectsEachClientThroughItsOwnFile) {
  const std::string codexSection =
      "[mcp_servers." + kServer + "]\ncommand = \"@HELPER\"\nargs = [\"serve\"]\n"
      "env = { VOCORA_MCP_CLIENT_ID = \"@ID\", VOCORA_MCP_ACCESS_TOKEN = \"@TOKEN\", "
      "VOCORA_MCP_PAGE_BUDGET = \"" + budgetOf("codex") + "\" }\n";
  const std::string opencode =
      "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"" + kServer +
      "\": {\n      \"command\": [\n        \"@HELPER\",\n        \"serve\"\n      ],\n      \"enabled\": true,\n"
      "      \"environment\": {\n        \"VOCORA_MCP_ACCESS_TOKEN\": \"@TOKEN\",\n"
      "        \"VOCORA_MCP_CLIENT_ID\": \"@ID\",\n        \"VOCORA_MCP_PAGE_BUDGET\": \"" + budgetOf("opencode") + "\"\n      },\n"
      "      \"type\": \"local\"\n    }\n  }\n}\n";
  std::string kilo = opencode;
  kilo.replace(kilo.find("https://opencode.ai/config.json"), 31, "https://app.kilo.ai/config.json");
  kilo.replace(kilo.find(budgetOf("opencode")), budgetOf("opencode").size(), budgetOf("kilo"));
  const std::string continueYAML =
      "name: Main Config\nversion: 1.0.0\nschema: v1\nmcpServers:\n  - name: \"" + kServer +
      "\"\n    command: \"@HELPER\"\n    args:\n      - \"serve\"\n    env:\n"
      "      VOCORA_MCP_ACCESS_TOKEN: \"@TOKEN\"\n      VOCORA_MCP_CLIENT_ID: \"@ID\"\n"
      "      VOCORA_MCP_PAGE_BUDGET: \"" + budgetOf("continue") + "\"\n";
  const std::string gooseYAML =
      "extensions:\n  " + kServer + ":\n    enabled: true\n    type: \"stdio\"\n    name: \"" + kServer +
      "\"\n    cmd: \"@HELPER\"\n    args:\n      - \"serve\"\n    envs:\n      VOCORA_MCP_ACCESS_TOKEN: \"@TOKEN\"\n"
      "      VOCORA_MCP_CLIENT_ID: \"@ID\"\n      VOCORA_MCP_PAGE_BUDGET: \"" + budgetOf("goose") + "\"\n    timeout: 300\n";
  const fs::path rooFile = "globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json";
  const struct {
    std::string client;
    std::string label;
    fs::path file;
    std::string content;
    std::vector<fs::path> createdFolders;
  } cases[] = {
      {"claude-desktop", "Claude Desktop (claude-desktop)", home() / ".config/Claude/claude_desktop_config.json",
       newJsonFile("mcpServers", "", budgetOf("claude-desktop")), {home() / ".config", home() / ".config/Claude"}},
      {"claude-code", "Claude Code (claude-code)", home() / ".claude.json", newJsonFile("mcpServers", "", budgetOf("claude-code")), {}},
      {"cursor", "Cursor (cursor)", home() / ".cursor/mcp.json", newJsonFile("mcpServers", "", budgetOf("cursor")), {home() / ".cursor"}},
      {"gemini", "Gemini CLI (gemini)", home() / ".gemini/settings.json", newJsonFile("mcpServers", "", budgetOf("gemini")),
       {home() / ".gemini"}},
      {"qwen", "Qwen Code (qwen)", home() / ".qwen/settings.json", newJsonFile("mcpServers", "", budgetOf("qwen")),
       {home() / ".qwen"}},
      {"codex", "Codex (codex)", home() / ".codex/config.toml", codexSection, {home() / ".codex"}},
      {"vscode", "VS Code (vscode)", home() / ".config/Code/User/mcp.json", newJsonFile("servers", "\"type\": \"stdio\"", budgetOf("vscode")),
       {home() / ".config/Code", home() / ".config/Code/User"}},
      {"windsurf", "Windsurf (windsurf)", home() / ".codeium/windsurf/mcp_config.json", newJsonFile("mcpServers", "", budgetOf("windsurf")),
       {home() / ".codeium", home() / ".codeium/windsurf"}},
      {"zed", "Zed (zed)", home() / ".config/zed/settings.json",
       newJsonFile("context_servers", "\"source\": \"custom\"", budgetOf("zed")), {home() / ".config/zed"}},
      {"cline", "Cline (cline)", home() / ".cline/data/settings/cline_mcp_settings.json", newJsonFile("mcpServers", "", budgetOf("cline")),
       {home() / ".cline", home() / ".cline/data", home() / ".cline/data/settings"}},
      {"opencode", "opencode (opencode)", home() / ".config/opencode/opencode.json", opencode,
       {home() / ".config/opencode"}},
      {"lm-studio", "LM Studio (lm-studio)", home() / ".lmstudio/mcp.json", newJsonFile("mcpServers", "", budgetOf("lm-studio")),
       {home() / ".lmstudio"}},
      {"copilot", "Copilot CLI (copilot)", home() / ".copilot/mcp-config.json",
       newJsonFile("mcpServers", "\"type\": \"local\"", budgetOf("copilot")), {home() / ".copilot"}},
      {"amp", "Amp (amp)", home() / ".config/amp/settings.json", newJsonFile("amp.mcpServers", "", budgetOf("amp")),
       {home() / ".config/amp"}},
      {"kilo", "Kilo Code (kilo)", home() / ".config/kilo/kilo.jsonc", kilo, {home() / ".config/kilo"}},
      {"continue", "Continue (continue)", home() / ".continue/config.yaml", continueYAML, {home() / ".continue"}},
      {"roo-vscode", "Roo in VS Code (roo-vscode)", home() / ".config/Code/User" / rooFile,
       newJsonFile("mcpServers", "", budgetOf("roo-vscode")),
       {home() / ".config/Code/User/globalStorage", home() / ".config/Code/User/globalStorage/rooveterinaryinc.roo-cline",
        home() / ".config/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings"}},
      {"roo-cursor", "Roo in Cursor (roo-cursor)", home() / ".config/Cursor/User" / rooFile,
       newJsonFile("mcpServers", "", budgetOf("roo-cursor")), {home() / ".config/Cursor"}},
      {"roo-windsurf", "Roo in Windsurf (roo-windsurf)", home() / ".config/Windsurf/User" / rooFile,
       newJsonFile("mcpServers", "", budgetOf("roo-windsurf")), {home() / ".config/Windsurf"}},
      {"roo-vscodium", "Roo in VSCodium (roo-vscodium)", home() / ".config/VSCodium/User" / rooFile,
       newJsonFile("mcpServers", "", budgetOf("roo-vscodium")), {home() / ".config/VSCodium"}},
      {"roo-insiders", "Roo in Insiders (roo-insiders)", home() / ".config/Code - Insiders/User" / rooFile,
       newJsonFile("mcpServers", "", budgetOf("roo-insiders")), {home() / ".config/Code - Insiders"}},
      {"goose", "Goose (goose)", home() / ".config/goose/config.yaml", gooseYAML, {home() / ".config/goose"}},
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

    const std::string written = testing::readFile(c.file);
    const auto idAndToken = credentialIn(written);
    EXPECT_EQ(idAndToken.first, credential->clientId.lowerText());
    EXPECT_TRUE(works(idAndToken));
    EXPECT_EQ(written, filled(c.content, helper(), idAndToken));
    EXPECT_EQ(modeOf(c.file), 0600u);
    for (const fs::path& folder : c.createdFolders) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    std::string label = c.client;
    label.resize(16, ' ');
    statusLines += "  " + label + "works                      " + c.file.string() + "\n";
  }
  const Outcome status = run({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "Agent access: on\nCredentials: 22 active, 0 revoked\nAccess data: " + accessRoot() + "\n" +
                            statusLines + "Every entry works.\n");

  // XDG_CONFIG_HOME and the clients' own variables move their files when they are set.
  const fs::path elsewhere = home() / "elsewhere";
  variables()["XDG_CONFIG_HOME"] = (elsewhere / "config").string();
  variables()["CODEX_HOME"] = (elsewhere / "codex").string();
  variables()["CLINE_DIR"] = (elsewhere / "cline").string();
  variables()["CLINE_DATA_DIR"] = (elsewhere / "cline-data").string();
  variables()["CONTINUE_GLOBAL_DIR"] = (elsewhere / "continue").string();
  variables()["GOOSE_PATH_ROOT"] = (elsewhere / "goose").string();
  for (const auto& [client, file] : {std::pair{"claude-desktop", elsewhere / "config/Claude/claude_desktop_config.json"},
                                     std::pair{"roo-cursor", elsewhere / "config/Cursor/User" / rooFile},
                                     std::pair{"goose", elsewhere / "goose/config/config.yaml"},
                                     std::pair{"codex", elsewhere / "codex/config.toml"},
                                     std::pair{"cline", elsewhere / "cline-data/settings/cline_mcp_settings.json"},
                                     std::pair{"kilo", elsewhere / "config/kilo/kilo.jsonc"},
                                     std::pair{"continue", elsewhere / "continue/config.yaml"}}) {
    SCOPED_TRACE(client);
    now_ += 60;
    const Outcome outcome = run({"connect", client});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(works(credentialIn(testing::readFile(file))));
  }
}

// Connecting again is one change of access.json: the earlier credential revoked and the new one
// added together, with the file holding the new one first.
TEST_F(ConnectCommandsTest, ConnectingAgainRotatesTheCredentialInOneChange) {
  const fs::path file = home() / ".claude.json";
  ASSERT_EQ(run({"connect", "claude-code"}).status, 0);
  const Entry first = acceptedEntry(file);
  now_ += 60;
  std::vector<std::string> order;
  Outcome again;
  {
    const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char* name) {
      if (call == fs_seam::Call::renameat && name != nullptr) {
        const std::string renamed(name);
        order.push_back(renamed.starts_with(".access.json.")        ? "access.json"
                        : renamed.starts_with(".connections.json.") ? "connections.json"
                                                                    : "client file");
      }
      return 0;
    });
    again = run({"connect", "claude-code", "--name", "Claude Code on the laptop"});
  }
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(order, (std::vector<std::string>{"client file", "connections.json", "access.json"}));
  const Entry second = acceptedEntry(file);
  const std::string firstId = first.environment.at("VOCORA_MCP_CLIENT_ID");
  const std::string secondId = second.environment.at("VOCORA_MCP_CLIENT_ID");
  EXPECT_EQ(again.out, connected("Claude Code (claude-code)", file, secondId, firstId));

  EXPECT_EQ(ordered_json::parse(testing::readFile(file))["mcpServers"].size(), 1u);
  EXPECT_EQ(testing::thrownBy([&] {
              store().requireAuthorized(firstId, first.environment.at("VOCORA_MCP_ACCESS_TOKEN"));
            }),
            "denied:authorization_unavailable");
  const auto records = store().listAuthorizations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].displayName, "Claude Code on the laptop");
  EXPECT_TRUE(records[0].isActive());
  EXPECT_EQ(records[1].revokedAt, records[0].createdAt);
}

// A person's JSON file through connect, connect again and disconnect: comments, trailing commas,
// number spellings, escapes, tabs, CRLF line ends and a missing final line feed all stay, and
// disconnecting gives back the very bytes the file had.
TEST_F(ConnectCommandsTest, JsonFilesKeepEveryByteOutsideOurEntry) {
  const auto entryOf = [](const std::string& client) {
    const std::string budget = budgetOf(client);
    return "\"olvane_fennic_lorrow_history\": {\n      \"args\": [\n        \"serve\"\n      ],\n"
           "      \"command\": \"@HELPER\",\n      \"env\": {\n"
           "        \"VOCORA_MCP_ACCESS_TOKEN\": \"@TOKEN\",\n        \"VOCORA_MCP_CLIENT_ID\": \"@ID\"" +
           (budget.empty() ? "" : ",\n        \"VOCORA_MCP_PAGE_BUDGET\": \"" + budget + "\"") + "\n      }\n    }";
  };
  const auto crlf = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    return text;
  };
  const auto tabs = [](std::string text) {
    for (std::size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at + 1)) text.replace(at, 2, "\t");
    return text;
  };
  // The editors' own tests hold each way of writing JSON; here they come together through the
  // command, with numbers beyond a double's range.
  const struct {
    const char* label;
    std::string client;
    fs::path file;
    std::string before;
    std::string after;
  } cases[] = {
      {"comments, trailing commas, numbers of any size and escapes spelt by hand, tabs and CRLF, no final line feed",
       "gemini", home() / ".gemini/settings.json",
       crlf(tabs("{\n  // mine\n  \"ui\": {\"theme\": \"dark\",}, /* kept */\n  \"n\": [-3e2, 0.50, 1E+2, 1e400, -2E+999],\n"
                 "  \"s\": \"\\u00e8\\/\",\n  \"mcpServers\": {\n    \"other\": {\"command\": \"/bin/x\"}, // theirs\n  },\n}")),
       crlf(tabs("{\n  // mine\n  \"ui\": {\"theme\": \"dark\",}, /* kept */\n  \"n\": [-3e2, 0.50, 1E+2, 1e400, -2E+999],\n"
                 "  \"s\": \"\\u00e8\\/\",\n  \"mcpServers\": {\n    \"other\": {\"command\": \"/bin/x\"}, // theirs\n    " +
                 entryOf("gemini") + ",\n  },\n}"))},
      {"Kilo Code's kilo.json beside no kilo.jsonc, with comments and its own servers", "kilo",
       home() / ".config/kilo/kilo.json",
       "{\n  \"$schema\": \"https://app.kilo.ai/config.json\",\n  // servers\n  \"mcp\": {\n"
       "    \"files\": {\"type\": \"local\", \"command\": [\"npx\", \"files\"]}\n  }\n}\n",
       "{\n  \"$schema\": \"https://app.kilo.ai/config.json\",\n  // servers\n  \"mcp\": {\n"
       "    \"files\": {\"type\": \"local\", \"command\": [\"npx\", \"files\"]},\n    \"olvane_fennic_lorrow_history\": {\n"
       "      \"command\": [\n        \"@HELPER\",\n        \"serve\"\n      ],\n      \"enabled\": true,\n"
       "      \"environment\": {\n        \"VOCORA_MCP_ACCESS_TOKEN\": \"@TOKEN\",\n"
       "        \"VOCORA_MCP_CLIENT_ID\": \"@ID\",\n        \"VOCORA_MCP_PAGE_BUDGET\": \"" +
           budgetOf("kilo") + "\"\n      },\n      \"type\": \"local\"\n    }\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::writeFile(c.file, c.before);
    fs::permissions(c.file, fs::perms(0640));
    now_ += 60;
    ASSERT_EQ(run({"connect", c.client}).status, 0);
    const std::string once = testing::readFile(c.file);
    const auto first = credentialIn(once);
    EXPECT_EQ(once, filled(c.after, helper(), first));
    EXPECT_EQ(modeOf(c.file), 0640u);

    now_ += 60;
    ASSERT_EQ(run({"connect", c.client}).status, 0);
    const std::string twice = testing::readFile(c.file);
    const auto second = credentialIn(twice);
    EXPECT_NE(second, first);
    EXPECT_EQ(twice, filled(c.after, helper(), second));
    EXPECT_TRUE(works(second));

    const Outcome disconnected = run({"disconnect", c.client});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(c.file), c.before);
    EXPECT_FALSE(works(second));
  }
}

// After connect and connect again, disconnect gives back the very bytes a JSON file had: the
// servers' object that connect made goes with our entry, in each layout that real files have, while
// one the person had, empty, stays as it was. What the person or the client changed meanwhile
// stays; an object connect made stays too once something else is in it.
TEST_F(ConnectCommandsTest, DisconnectGivesBackTheJsonFileAsItWas) {
  const auto dumped = [](const std::string& text) { return ordered_json::parse(text).dump(2); };
  const struct {
    const char* label;
    std::string client;
    fs::path file;
    std::string before;
    std::function<std::string(const std::string&)> meanwhile = nullptr;  // what the file becomes after connecting
    std::optional<std::string> after = std::nullopt;                      // nullopt: `before`
  } cases[] = {
      {"no servers' object, the last member without a comma (Amp)", "amp", home() / ".config/amp/settings.json",
       "{\n  \"amp.dangerouslyAllowAll\": false,\n  \"amp.terminal.copyOnSelect\": false\n}\n"},
      {"no servers' object, trailing commas (Zed)", "zed", home() / ".config/zed/settings.json",
       "{\n  \"theme\": {\n    \"light\": \"One Light\",\n    \"dark\": \"One Dark\",\n  },\n}\n"},
      {"no servers' object, no final line feed (Claude Code)", "claude-code", home() / ".claude.json",
       "{\n  \"numStartups\": 3,\n  \"hasAcknowledgedCostThreshold\": true\n}"},
      {"no servers' object, tabs (Zed)", "zed", home() / ".config/zed/settings.json",
       "{\n\t\"telemetry\": {\n\t\t\"diagnostics\": false,\n\t\t\"metrics\": false\n\t}\n}\n"},
      {"no servers' object, four blanks and a comment (opencode)", "opencode", home() / ".config/opencode/opencode.json",
       "{\n    \"$schema\": \"https://opencode.ai/config.json\",\n    // plugins\n    \"plugin\": [\"a\"]\n}\n"},
      {"no servers' object, all on one line (Gemini CLI)", "gemini", home() / ".gemini/settings.json",
       "{\"theme\": \"GitHub\"}"},
      {"no servers' object, trailing commas and a comment (Kilo Code)", "kilo", home() / ".config/kilo/kilo.jsonc",
       "{\n  \"$schema\": \"https://app.kilo.ai/config.json\",\n  \"server\": {\n    \"port\": 4096, // mine\n  },\n}\n"},
      {"no servers' object, plain JSON (Claude Desktop)", "claude-desktop",
       home() / ".config/Claude/claude_desktop_config.json",
       "{\n  \"preferences\": {\n    \"sidebarMode\": \"chat\"\n  }\n}"},
      {"an empty top object", "cursor", home() / ".cursor/mcp.json", "{}\n"},
      {"the person's empty servers' object, in the middle", "claude-code", home() / ".claude.json",
       "{\n  \"numStartups\": 3,\n  \"mcpServers\": {},\n  \"tipsHistory\": {}\n}\n"},
      {"the person's empty servers' object, last", "zed", home() / ".config/zed/settings.json",
       "{\n  \"theme\": \"One Dark\",\n  \"context_servers\": {}\n}\n"},
      {"the person's empty servers' object, with blanks and a line end inside", "cursor", home() / ".cursor/mcp.json",
       "{\n  \"mcpServers\": {\n  }\n}\n"},
      {"the person's empty servers' object, with a blank inside", "cursor", home() / ".cursor/mcp.json",
       "{\n  \"mcpServers\": { }\n}\n"},
      {"another server put into the object connect made", "amp", home() / ".config/amp/settings.json",
       "{\n  \"amp.terminal.copyOnSelect\": false\n}\n",
       [&](const std::string& text) {
         std::string changed = text;
         const std::string opening = "\"amp.mcpServers\": {\n";
         changed.insert(changed.find(opening) + opening.size(), "    \"files\": {\"command\": \"npx\"},\n");
         return changed;
       },
       "{\n  \"amp.terminal.copyOnSelect\": false,\n  \"amp.mcpServers\": {\n    \"files\": {\"command\": \"npx\"}\n  }\n}\n"},
      {"the file rewritten by its client in the client's own layout", "claude-code", home() / ".claude.json",
       "{\"numStartups\": 3, \"theme\": \"dark\"}", dumped, dumped("{\"numStartups\": 3, \"theme\": \"dark\"}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(c.file.parent_path() == home() ? c.file : c.file.parent_path());
    testing::writeFile(c.file, c.before);
    for (int round = 0; round < 2; ++round) {
      now_ += 60;
      const Outcome outcome = run({"connect", c.client});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_TRUE(works(credentialIn(testing::readFile(c.file))));
    }
    if (c.meanwhile) testing::writeFile(c.file, c.meanwhile(testing::readFile(c.file)));
    const Outcome disconnected = run({"disconnect", c.client});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(c.file), c.after.value_or(c.before));
    EXPECT_FALSE(activeCredential(c.client).has_value());
  }
}

// config.toml is edited as text: our tables go, the new section is appended, and every other byte
// (comments, spacing, other servers, line ends) stays; after connect and connect again, disconnect
// gives back the very bytes the file had, down to a last blank line or a missing final line feed.
TEST_F(ConnectCommandsTest, CodexConfigKeepsEveryOtherByte) {
  const struct {
    const char* label;
    std::optional<std::string> before;
    std::string kept;  // what precedes our section after connecting
    std::optional<std::string> afterDisconnect;  // nullopt: `before` again ("" without a file)
    std::string lineEnd = "\n";
  } cases[] = {
      {"no file", std::nullopt, "", std::nullopt},
      {"comments, odd spacing, another server, no final line feed",
       "model = \"o3\"   # mine\n[mcp_servers.other]\ncommand=\"x\"\n  args = [ \"a\",\n  \"[mcp_servers.olvane_fennic_lorrow_history]\" ]\n\n"
       "# profiles follow\n[profiles.fast]\nmodel = 'o4'",
       "model = \"o3\"   # mine\n[mcp_servers.other]\ncommand=\"x\"\n  args = [ \"a\",\n  \"[mcp_servers.olvane_fennic_lorrow_history]\" ]\n\n"
       "# profiles follow\n[profiles.fast]\nmodel = 'o4'\n\n",
       std::nullopt},
      {"ending in a blank line", "[mcp_servers.fetch]\ncommand = \"uvx\"\nargs = [\"mcp-server-fetch\"]\n\n",
       "[mcp_servers.fetch]\ncommand = \"uvx\"\nargs = [\"mcp-server-fetch\"]\n\n", std::nullopt},
      {"our old tables in the middle, spelt differently, with a sub-table",
       "approval_policy = \"never\"\n\n[ mcp_servers . \"olvane_fennic_lorrow_history\" ]  # by hand\ncommand = \"/old/VocoraMCP\"\n"
       "args = [\"serve\"]\n\n[mcp_servers.olvane_fennic_lorrow_history.env]\nVOCORA_MCP_CLIENT_ID = \"x\"\n\n"
       "# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n",
       "approval_policy = \"never\"\n\n# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n\n",
       "approval_policy = \"never\"\n\n# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n"},
      {"what '>>' appended once, at the end", "a = 1\n\n[mcp_servers.olvane_fennic_lorrow_history]\ncommand = \"/old\"\n",
       "a = 1\n\n", "a = 1\n"},
      {"CRLF line ends", "a = 1\r\n[b]\r\nc = 2\r\n", "a = 1\r\n[b]\r\nc = 2\r\n\r\n", std::nullopt, "\r\n"},
  };
  const fs::path file = home() / ".codex" / "config.toml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(file.parent_path());
    if (c.before) testing::writeFile(file, *c.before);
    for (int round = 0; round < 2; ++round) {
      now_ += 60;
      const Outcome outcome = run({"connect", "codex"});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const Entry entry = acceptedEntry(file);
      const std::string& le = c.lineEnd;
      EXPECT_EQ(testing::readFile(file),
                c.kept + "[mcp_servers.olvane_fennic_lorrow_history]" + le + "command = \"" + helper() + "\"" + le +
                    "args = [\"serve\"]" + le + "env = { VOCORA_MCP_CLIENT_ID = \"" +
                    entry.environment.at("VOCORA_MCP_CLIENT_ID") + "\", VOCORA_MCP_ACCESS_TOKEN = \"" +
                    entry.environment.at("VOCORA_MCP_ACCESS_TOKEN") + "\", VOCORA_MCP_PAGE_BUDGET = \"" +
                    budgetOf("codex") + "\" }" + le);
    }

    const Outcome disconnected = run({"disconnect", "codex"});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(file), c.afterDisconnect.value_or(c.before.value_or("")));
  }
}

// Continue's config.yaml is edited by whole lines: our item's, after the list's last item; every
// other byte (comments, quoting, anchors, the list's own indentation, line ends) stays, and
// disconnecting gives back the very bytes the file had.
TEST_F(ConnectCommandsTest, ContinueConfigKeepsEveryOtherByte) {
  // Our item with its "-" after `indent` and its lists' "-" `listOffset` blanks in.
  const auto ours = [](const std::string& indent, const std::string& listOffset, const std::string& lineEnd) {
    return indent + "- name: \"olvane_fennic_lorrow_history\"" + lineEnd + indent + "  command: \"@HELPER\"" + lineEnd +
           indent + "  args:" + lineEnd + indent + "  " + listOffset + "- \"serve\"" + lineEnd + indent + "  env:" +
           lineEnd + indent + "    VOCORA_MCP_ACCESS_TOKEN: \"@TOKEN\"" + lineEnd + indent +
           "    VOCORA_MCP_CLIENT_ID: \"@ID\"" + lineEnd + indent + "    VOCORA_MCP_PAGE_BUDGET: \"" +
           budgetOf("continue") + "\"" + lineEnd;
  };
  const struct {
    const char* label;
    std::string before;
    std::string after;
  } cases[] = {
      {"comments, quoting, anchors and aliases, another server with its comment, no final line feed",
       "# my config\nname: Mine   # mine\nversion: '1.0.0'\nmodels: &models\n  - name: local\n    provider: ollama\n"
       "context: *models\nmcpServers:\n  - name: files\n    command: npx\n    # the files server\nrules:\n  - be brief",
       "# my config\nname: Mine   # mine\nversion: '1.0.0'\nmodels: &models\n  - name: local\n    provider: ollama\n"
       "context: *models\nmcpServers:\n  - name: files\n    command: npx\n    # the files server\n" +
           ours("  ", "  ", "\n") + "rules:\n  - be brief"},
      {"lists not indented below their key, CRLF line ends, no list yet",
       "name: Mine\r\nversion: 1.0.0\r\nmodels:\r\n- name: local\r\n",
       "name: Mine\r\nversion: 1.0.0\r\nmodels:\r\n- name: local\r\nmcpServers:\r\n" + ours("", "", "\r\n")},
  };
  const fs::path file = home() / ".continue" / "config.yaml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::writeFile(file, c.before);
    for (int round = 0; round < 2; ++round) {
      now_ += 60;
      const Outcome outcome = run({"connect", "continue"});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const std::string written = testing::readFile(file);
      const auto credential = credentialIn(written);
      EXPECT_EQ(written, filled(c.after, helper(), credential));
      EXPECT_TRUE(works(credential));
    }
    const Outcome disconnected = run({"disconnect", "continue"});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(file), c.before);
  }
}

// Our entry in Goose's config.yaml as Goose's reader takes it: read with libyaml (the parser under
// Goose's serde_yaml), keyed by its name under "extensions", with what Goose requires of an
// extension of type stdio (enabled a boolean, the command and each argument and environment value
// a string, the timeout a number of seconds).
std::optional<Entry> gooseEntryIn(const std::string& text) {
  const YamlDocument document = readYaml(text, "config.yaml");
  const YamlNode* extensions = document.root ? document.root->member("extensions") : nullptr;
  const YamlNode* extension = extensions ? extensions->member(kServer) : nullptr;
  if (extension == nullptr) return std::nullopt;
  const auto isString = [](const YamlNode* node) { return node != nullptr && node->kind == YamlNode::Kind::scalar && !node->plain; };
  const auto plain = [](const YamlNode* node, const std::string& pattern) {
    return node != nullptr && node->kind == YamlNode::Kind::scalar && node->plain &&
           std::regex_match(node->text, std::regex(pattern));
  };
  EXPECT_TRUE(plain(extension->member("enabled"), "true"));
  EXPECT_TRUE(isString(extension->member("type")) && extension->member("type")->text == "stdio");
  EXPECT_TRUE(isString(extension->member("name")) && extension->member("name")->text == kServer);
  EXPECT_TRUE(plain(extension->member("timeout"), "[0-9]+"));
  Entry entry;
  const YamlNode* cmd = extension->member("cmd");
  EXPECT_TRUE(isString(cmd));
  if (cmd != nullptr) entry.command = cmd->text;
  const YamlNode* args = extension->member("args");
  EXPECT_TRUE(args != nullptr && args->kind == YamlNode::Kind::sequence);
  for (const YamlNode& argument : args != nullptr ? args->children : std::vector<YamlNode>{}) {
    EXPECT_TRUE(isString(&argument));
    entry.arguments.push_back(argument.text);
  }
  const YamlNode* envs = extension->member("envs");
  EXPECT_TRUE(envs != nullptr && envs->kind == YamlNode::Kind::mapping);
  for (std::size_t i = 0; envs != nullptr && i + 1 < envs->children.size(); i += 2) {
    EXPECT_TRUE(isString(&envs->children[i + 1])) << envs->children[i].text;
    entry.environment[envs->children[i].text] = envs->children[i + 1].text;
  }
  return entry;
}

// Goose's config.yaml is edited by whole lines: our entry's, after the last one of its
// "extensions"; every other byte (comments, quoting, the mapping's own indentation, the settings
// after it, line ends) stays, and disconnecting gives back the very bytes the file had. Goose's
// reader takes the entry, and the entries already there, as before.
TEST_F(ConnectCommandsTest, GooseConfigKeepsEveryOtherByte) {
  // Our entry with its key after `indent`, its members `unit` blanks further in.
  const auto ours = [](const std::string& indent, const std::string& unit, const std::string& lineEnd) {
    const std::string in = indent + unit;
    return indent + kServer + ":" + lineEnd + in + "enabled: true" + lineEnd + in + "type: \"stdio\"" + lineEnd + in +
           "name: \"" + kServer + "\"" + lineEnd + in + "cmd: \"@HELPER\"" + lineEnd + in + "args:" + lineEnd + in +
           unit + "- \"serve\"" + lineEnd + in + "envs:" + lineEnd + in + unit + "VOCORA_MCP_ACCESS_TOKEN: \"@TOKEN\"" +
           lineEnd + in + unit + "VOCORA_MCP_CLIENT_ID: \"@ID\"" + lineEnd + in + unit + "VOCORA_MCP_PAGE_BUDGET: \"" +
           budgetOf("goose") + "\"" + lineEnd + in + "timeout: 300" + lineEnd;
  };
  const std::string developer = "  developer:\n    enabled: true\n    type: builtin\n    name: developer\n"
                                "    display_name: Developer\n    timeout: 300\n    bundled: true\n";
  const struct {
    const char* label;
    std::string before;
    std::string after;
  } cases[] = {
      {"as Goose writes it, with comments, another server's comment and settings after, no final line feed",
       "GOOSE_PROVIDER: openai  # mine\nextensions:\n" + developer +
           "  todo:\n    enabled: false\n    type: platform\n    name: todo\n    description: \"\"\n    # my todo\n"
           "GOOSE_MODEL: gpt-4o",
       "GOOSE_PROVIDER: openai  # mine\nextensions:\n" + developer +
           "  todo:\n    enabled: false\n    type: platform\n    name: todo\n    description: \"\"\n    # my todo\n" +
           ours("  ", "  ", "\n") + "GOOSE_MODEL: gpt-4o"},
      {"indented by four, CRLF line ends, no extensions yet",
       "GOOSE_PROVIDER: ollama\r\nproviders:\r\n    ollama:\r\n        host: localhost\r\n",
       "GOOSE_PROVIDER: ollama\r\nproviders:\r\n    ollama:\r\n        host: localhost\r\nextensions:\r\n" +
           ours("    ", "    ", "\r\n")},
  };
  const fs::path file = home() / ".config" / "goose" / "config.yaml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::writeFile(file, c.before);
    for (int round = 0; round < 2; ++round) {
      now_ += 60;
      const Outcome outcome = run({"connect", "goose"});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const std::string written = testing::readFile(file);
      const auto credential = credentialIn(written);
      EXPECT_EQ(written, filled(c.after, helper(), credential));
      EXPECT_TRUE(works(credential));
      const std::optional<Entry> entry = gooseEntryIn(written);
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->command, helper());
      EXPECT_EQ(entry->arguments, std::vector<std::string>{"serve"});
      EXPECT_EQ(entry->environment.at("VOCORA_MCP_ACCESS_TOKEN"), credential.second);
    }
    const Outcome disconnected = run({"disconnect", "goose"});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(file), c.before);
  }
}

// Roo Code reads its mcp_settings.json with JSON.parse: the file gets our entry in the shape its
// schema requires, keeps being plain JSON, and gets its bytes back on disconnect (the blank line
// inside the empty object Roo Code starts its file with included); when the editor's settings move
// Roo Code's storage, the file there is the one edited.
TEST_F(ConnectCommandsTest, RooCodesSettingsStayPlainJson) {
  const std::string rooFile = "{\n  \"mcpServers\": {\n\n  }\n}";
  const std::string theirs = "{\n  \"mcpServers\": {\n    \"files\": {\n      \"command\": \"npx\",\n"
                             "      \"args\": [\"-y\", \"files\"],\n      \"alwaysAllow\": [],\n      \"disabled\": false\n"
                             "    }\n  }\n}\n";
  const fs::path storage = home() / ".config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline";
  const fs::path moved = home() / "roo";
  const struct {
    const char* label;
    fs::path file;
    std::string before;
    std::optional<std::string> settings;  // the editor's user settings.json
    std::optional<std::string> afterDisconnect = std::nullopt;  // nullopt: `before` again
  } cases[] = {
      {"the file Roo Code writes first", storage / "settings/mcp_settings.json", rooFile, std::nullopt},
      {"another server of the person's", storage / "settings/mcp_settings.json", theirs, std::nullopt},
      {"storage moved by the editor's setting", moved / "settings/mcp_settings.json", theirs,
       "{\n  // Roo Code's storage\n  \"roo-cline.customStoragePath\": \"" + moved.string() + "\",\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home() / ".config");
    fs::remove_all(moved);
    if (c.settings) testing::writeFile(home() / ".config/VSCodium/User/settings.json", *c.settings);
    testing::writeFile(c.file, c.before);
    for (int round = 0; round < 2; ++round) {
      now_ += 60;
      const Outcome outcome = run({"connect", "roo-vscodium"});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.out.substr(0, outcome.out.find(" starts")),
                "Connected Roo in VSCodium (roo-vscodium): \"" + c.file.string() + "\"");
      const ordered_json document = ordered_json::parse(testing::readFile(c.file));  // strict, as JSON.parse
      const ordered_json& entry = document["mcpServers"][kServer];
      EXPECT_TRUE(entry["command"].is_string());
      EXPECT_EQ(entry["args"], ordered_json::array({"serve"}));
      for (const auto& [name, value] : entry["env"].items()) EXPECT_TRUE(value.is_string()) << name;
      EXPECT_EQ(entry.size(), 3u);
      EXPECT_TRUE(works(credentialIn(testing::readFile(c.file))));
      if (c.before == theirs) {
        EXPECT_EQ(document["mcpServers"]["files"], ordered_json::parse(theirs)["mcpServers"]["files"]);
      }
    }
    const Outcome disconnected = run({"disconnect", "roo-vscodium"});
    ASSERT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(testing::readFile(c.file), c.afterDisconnect.value_or(c.before));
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
  const fs::path zed = home() / ".config" / "zed" / "settings.json";
  const fs::path codex = home() / ".codex" / "config.toml";
  const fs::path continueYAML = home() / ".continue" / "config.yaml";
  const fs::path gooseYAML = home() / ".config" / "goose" / "config.yaml";
  const struct {
    const char* label;
    std::string client;
    fs::path file;
    std::function<void()> setUp;
    std::string err;
  } cases[] = {
      {"Goose's extensions in flow style", "goose", gooseYAML,
       [&] { testing::writeFile(gooseYAML, "extensions: {developer: {enabled: true, type: builtin, name: developer}}\n"); },
       "vocora-mcp-access: The file " + quoted(gooseYAML) +
           " has its \"extensions\" mapping in flow style ({...}), so it was left unchanged; write it with one entry "
           "a line, or add the entry by hand.\n"},
      {"Goose's extension shared through an alias", "goose", gooseYAML,
       [&] {
         testing::writeFile(gooseYAML, "base: &dev\n  enabled: true\nextensions:\n  developer: *dev\n");
       },
       "vocora-mcp-access: The file " + quoted(gooseYAML) +
           " has an anchor, an alias or a tag in its \"extensions\" mapping (line 4, column 14), which something else "
           "may share, so it was left unchanged; edit the mapping by hand.\n"},
      {"YAML with the servers in a flow list", "continue", continueYAML,
       [&] { testing::writeFile(continueYAML, "name: a\nversion: 1\nmcpServers: [{name: files, command: npx}]\n"); },
       "vocora-mcp-access: The file " + quoted(continueYAML) +
           " has its \"mcpServers\" list in flow style ([...]), so it was left unchanged; write it with one \"- \" item "
           "a line, or add the entry by hand.\n"},
      {"YAML whose servers' list is shared through an anchor", "continue", continueYAML,
       [&] { testing::writeFile(continueYAML, "mcpServers: &all\n  - name: files\nsaved: *all\n"); },
       "vocora-mcp-access: The file " + quoted(continueYAML) +
           " has an anchor, an alias or a tag in its \"mcpServers\" list (line 1, column 13), which something else may "
           "share, so it was left unchanged; edit the list by hand.\n"},
      {"a key twice, among comments", "zed", zed,
       [&] { testing::writeFile(zed, "{\n  // mine\n  \"theme\": \"a\",\n  \"theme\": \"b\", // changed my mind\n}\n"); },
       "vocora-mcp-access: The file " + quoted(zed) +
           " has the key \"theme\" twice in one object, and clients differ in which of the two they read, so it was "
           "left unchanged; remove one of them.\n"},
      {"not JSON", "claude-code", claude, [&] { testing::writeFile(claude, "{\n  \"a\": 1\n  \"b\": 2\n}\n"); },
       "vocora-mcp-access: The file " + quoted(claude) +
           " is not valid JSON (line 3, column 3), so it was left unchanged; repair it, or add the entry by hand.\n"},
      {"not UTF-8", "claude-code", claude, [&] { testing::writeFile(claude, "{\"a\": \"\xff\"}"); },
       "vocora-mcp-access: The file " + quoted(claude) +
           " is not valid JSON (line 1, column 8), so it was left unchanged; repair it, or add the entry by hand.\n"},
      {"not an object", "cursor", cursor, [&] { testing::writeFile(cursor, "[1, 2]\n"); },
       "vocora-mcp-access: The file " + quoted(cursor) +
           " does not hold a JSON object, so it was left unchanged; repair it, or move it away to start a new one.\n"},
      {"mcpServers not an object", "cursor", cursor, [&] { testing::writeFile(cursor, "{\"mcpServers\": []}"); },
       "vocora-mcp-access: The file " + quoted(cursor) +
           " has a \"mcpServers\" member that is not an object, so it was left unchanged; repair it.\n"},
      {"our entry not an object", "gemini", gemini,
       [&] { testing::writeFile(gemini, "{\"mcpServers\": {\"olvane_fennic_lorrow_history\": null}}"); },
       "vocora-mcp-access: The file " + quoted(gemini) +
           " has an entry \"olvane_fennic_lorrow_history\" that is not an object, so it was left unchanged; repair "
           "it.\n"},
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
  // A credential of each client's already, so that disconnect would have one to revoke.
  for (const std::string client : {"zed", "claude-code", "cursor", "gemini", "codex", "continue", "goose"}) {
    store().createAuthorization(client + " earlier", client, std::nullopt);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const fs::path& folder :
         {home() / ".gemini", home() / ".cursor", home() / ".codex", home() / ".config", home() / ".continue"}) {
      fs::remove_all(folder);
    }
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
      {"name taken", {"connect", "claude-code", "--name", " LAPTOP "},
       "vocora-mcp-access: An active credential with this name exists already (names are compared ignoring case and "
       "accents); choose another name or revoke that one first.\n"},
      {"blank name", {"connect", "claude-code", "--name", " \n"},
       "vocora-mcp-access: A client name needs 1 to 100 characters besides blanks at either end.\n"},
      {"name not UTF-8", {"connect", "claude-code", "--name", "Laptop \xff"},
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
  const Outcome disabled = run({"connect", "cursor"});
  EXPECT_EQ(disabled.status, 1);
  EXPECT_EQ(disabled.err,
            "vocora-mcp-access: Agent access is switched off; switch it on with 'vocora-mcp-access enable' first.\n");
  EXPECT_EQ(testing::readFile(file), bytes);
  EXPECT_EQ(stateBytes(), off);
  EXPECT_FALSE(fs::exists(home() / ".cursor"));
}

TEST_F(ConnectCommandsTest, WrongCommandLinesAreExplained) {
  const std::string connectUsage = "Usage: vocora-mcp-access connect [CLIENT] [--name NAME] [--helper PATH]\n"
                                   "Run 'vocora-mcp-access help connect' for more.\n";
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"connect", "vim"},
       "vocora-mcp-access: \"vim\" is not a client this command connects; those are claude-desktop, claude-code, "
       "cursor, gemini, qwen, codex, vscode, windsurf, zed, cline, opencode, lm-studio, copilot, amp, kilo, "
       "continue, roo-vscode, roo-cursor, roo-windsurf, roo-vscodium, roo-insiders and goose.\n" +
           connectUsage},
      {{"connect", "--name", "Mine"}, "vocora-mcp-access: The connect command needs a CLIENT for --name or --helper.\n" +
                                          connectUsage},
      {{"connect", "codex", "--format", "toml"},
       "vocora-mcp-access: \"--format\" is not an option of the connect command.\n" + connectUsage},
      {{"disconnect"}, "vocora-mcp-access: The disconnect command needs a CLIENT.\n"
                       "Usage: vocora-mcp-access disconnect CLIENT\nRun 'vocora-mcp-access help disconnect' for more.\n"},
      {{"disconnect", "codex", "cursor"},
       "vocora-mcp-access: The disconnect command takes no argument \"cursor\".\n"
       "Usage: vocora-mcp-access disconnect CLIENT\nRun 'vocora-mcp-access help disconnect' for more.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.err);
  }
  EXPECT_FALSE(fs::exists(home() / ".codex"));
}

// Without a client, connect names the clients whose configuration folder (or file) is here.
TEST_F(ConnectCommandsTest, ConnectWithoutAClientListsTheClientsSetUpHere) {
  const Outcome none = run({"connect"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out,
            "No agent client is set up on this machine: none of their configuration folders exists. "
            "'vocora-mcp-access --help' lists the clients this command connects.\n");

  fs::create_directories(home() / ".claude");          // Claude Code's folder, before its file exists
  fs::create_directories(home() / ".config" / "zed");  // Zed's
  testing::writeFile(home() / ".lmstudio" / "mcp.json", "{}");
  fs::create_directories(home() / ".cline");
  variables()["COPILOT_HOME"] = (home() / "copilot-home").string();
  fs::create_directories(home() / "copilot-home");
  fs::create_directories(home() / ".copilot");  // not where COPILOT_HOME points: not counted twice
  fs::create_directories(home() / ".config" / "Code");  // VS Code keeps its file in Code/User
  fs::create_directories(home() / ".config" / "kilo");
  variables()["CONTINUE_GLOBAL_DIR"] = (home() / "continue-home").string();
  fs::create_directories(home() / "continue-home");
  // Roo Code's storage in the editors it has run in, not the editors alone.
  fs::create_directories(home() / ".config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline");
  fs::create_directories(home() / ".config/Windsurf/User/globalStorage");
  variables()["GOOSE_PATH_ROOT"] = (home() / "goose-root").string();
  fs::create_directories(home() / "goose-root" / "config");
  fs::create_directories(home() / ".config" / "goose");  // not where GOOSE_PATH_ROOT points
  const Outcome some = run({"connect"});
  EXPECT_EQ(some.status, 0);
  EXPECT_EQ(some.out,
            "Agent clients set up on this machine, and the command that connects each:\n"
            "  Claude Code     vocora-mcp-access connect claude-code\n"
            "  Zed             vocora-mcp-access connect zed\n"
            "  Cline           vocora-mcp-access connect cline\n"
            "  LM Studio       vocora-mcp-access connect lm-studio\n"
            "  Copilot CLI     vocora-mcp-access connect copilot\n"
            "  Kilo Code       vocora-mcp-access connect kilo\n"
            "  Continue        vocora-mcp-access connect continue\n"
            "  Roo in Cursor   vocora-mcp-access connect roo-cursor\n"
            "  Goose           vocora-mcp-access connect goose\n");
  EXPECT_TRUE(store().listAuthorizations().empty());
}

// Without an absolute HOME, connect cannot look for most clients' folders, and says so rather than
// that none is set up; the clients a variable places are still looked for.
TEST_F(ConnectCommandsTest, ConnectWithoutAHomeSaysItCouldNotLook) {
  const std::string noHome = "vocora-mcp-access: No home folder is known (HOME is not an absolute path), so ";
  const struct {
    const char* label;
    std::map<std::string, std::string> variables;
    std::string out;
    std::string err;
  } cases[] = {
      {"no HOME", {}, "",
       noHome + "this command could not look for the agent clients' configuration folders; set HOME to an absolute "
                "path.\n"},
      {"a relative HOME", {{"HOME", "relative/home"}}, "",
       noHome + "this command could not look for the agent clients' configuration folders; set HOME to an absolute "
                "path.\n"},
      // XDG_CONFIG_HOME places six clients' files, CODEX_HOME Codex's.
      {"a relative HOME, with XDG_CONFIG_HOME and CODEX_HOME", {{"HOME", "relative/home"},
        {"XDG_CONFIG_HOME", (home() / ".config").string()}, {"CODEX_HOME", (home() / ".codex").string()}},
       "Agent clients set up on this machine, and the command that connects each:\n"
       "  Codex           vocora-mcp-access connect codex\n"
       "  Zed             vocora-mcp-access connect zed\n",
       noHome + "the configuration folders of 9 of the agent clients could not be looked for; set HOME to an absolute "
                "path.\n"},
  };
  fs::create_directories(home() / ".codex");
  fs::create_directories(home() / ".config" / "zed");
  fs::create_directories(home() / ".cursor");  // where HOME would name it: not looked for
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    variables() = c.variables;
    const Outcome outcome = run({"connect"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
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
                             "\".\nRevoked the credential " + clientId + " of Qwen Code (qwen), so any Qwen Code "
                             "session running now loses access at its next request.\n"
                             "Next: restart Qwen Code so that it no longer starts the server.\n");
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
}

// Reconnecting when the client's file cannot be written, or access.json cannot: afterwards the file
// and access.json agree, the earlier credential still works from the file, and no temporary file
// is left beside either.
TEST_F(ConnectCommandsTest, ReconnectingUnderAWriteFailureChangesNothing) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  const std::string quoted = "\"" + file.string() + "\"";
  const struct {
    const char* label;
    std::function<void()> setUp;  // before the file size limit is lowered to 16 KiB
    std::string err;               // after "vocora-mcp-access: ", before "; the earlier credential ..."
    std::string cause;             // the sentence at the end, after the earlier credential's
  } cases[] = {
      {"the file grows beyond the process's file size limit",
       [&] {
         ordered_json document = ordered_json::parse(testing::readFile(file));
         document["notes"] = std::string(20000, 'n');
         testing::writeFile(file, document.dump(2));
       },
       "The file " + quoted + " could not be written, so nothing was changed", "The system call write failed: File too large."},
      {"a read-only file", [&] { fs::permissions(file, fs::perms(0444)); },
       "The file " + quoted + " is read-only, so it was left unchanged; make it writable first if it should take the "
       "entry.", ""},
      {"access.json grows beyond the limit, after the file took the new entry",
       [&] {
         for (int i = 0; i < 80; ++i) store().createAuthorization("Padding " + std::to_string(i), std::nullopt, std::nullopt);
       },
       "The access data in \"" + accessRoot() + "\" could not be written, so nothing was changed and " + quoted +
           " was put back as it was",
       "The system call write failed: File too large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(file.parent_path());
    now_ += 60;
    ASSERT_EQ(run({"connect", "cursor"}).status, 0);
    const auto earlier = credentialIn(testing::readFile(file));
    c.setUp();
    const std::string bytes = testing::readFile(file);
    const std::string state = stateBytes();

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

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    const std::string ending = std::string(c.err).ends_with(".")
                                   ? "\n"
                                   : "; the earlier credential " + earlier.first + " still works. " + c.cause + "\n";
    EXPECT_EQ(outcome.err, "vocora-mcp-access: " + c.err + ending);
    EXPECT_EQ(testing::readFile(file), bytes);
    EXPECT_EQ(stateBytes(), state);
    EXPECT_TRUE(works(earlier));
    EXPECT_EQ(testing::entryNames(file.parent_path()), std::set<std::string>{"mcp.json"});
    EXPECT_EQ(std::count_if(fs::directory_iterator(accessRoot()), fs::directory_iterator(),
                            [](const auto& item) { return item.path().filename().string().starts_with(".access.json."); }),
              0);
    fs::permissions(file, fs::perms(0600));
  }
}

// A rename that cannot be made durable (the folder's sync fails after it) counts as a failed write:
// the file gets its earlier bytes back, and access.json is not changed, for connect and disconnect.
TEST_F(ConnectCommandsTest, AFileThatCannotBeSyncedIsPutBack) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  ASSERT_EQ(run({"connect", "cursor"}).status, 0);
  const std::string bytes = testing::readFile(file);
  const auto earlier = credentialIn(bytes);
  const std::string quoted = "\"" + file.string() + "\"";
  const std::string cause = " The system call fsync failed: Input/output error.\n";
  const struct {
    std::string command;
    std::string err;
  } cases[] = {
      {"connect", "vocora-mcp-access: The file " + quoted + " could not be written, so nothing was changed and " +
                      quoted + " was put back as it was; the earlier credential " + earlier.first + " still works." +
                      cause},
      {"disconnect", "vocora-mcp-access: The file " + quoted + " could not be written, so nothing was changed." + cause},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string state = stateBytes();
    bool renamed = false;
    int failures = 0;
    Outcome outcome;
    {
      // The first sync after the client file's rename fails; putting the file back then succeeds.
      const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char* name) {
        if (call == fs_seam::Call::renameat && name != nullptr && std::string(name).starts_with(".mcp.json.")) {
          renamed = true;
        } else if (call == fs_seam::Call::fsync && renamed && failures == 0) {
          ++failures;
          return EIO;
        }
        return 0;
      });
      now_ += 60;
      outcome = run({c.command, "cursor"});
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(testing::readFile(file), bytes);
    EXPECT_EQ(stateBytes(), state);
    EXPECT_TRUE(works(earlier));
  }
}

// A change of access.json whose rename was made but whose folder could not be synced afterwards is in
// force, though it failed: the client's file keeps what goes with it, for connect and disconnect.
TEST_F(ConnectCommandsTest, AccessDataThatCannotBeSyncedAfterItsRenameKeepsTheFileInStep) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  ASSERT_EQ(run({"connect", "cursor"}).status, 0);
  const auto earlier = credentialIn(testing::readFile(file));
  // Fails the first sync after access.json's rename: that of its folder.
  const auto failFolderSync = [] {
    return [renamed = false, failed = false](fs_seam::Call call, int, const char* name) mutable {
      if (call == fs_seam::Call::renameat && name != nullptr && std::string(name).starts_with(".access.json.")) {
        renamed = true;
      } else if (call == fs_seam::Call::fsync && renamed && !failed) {
        failed = true;
        return EIO;
      }
      return 0;
    };
  };
  Outcome outcome;
  {
    const fs_seam::ScopedHook hook(failFolderSync());
    now_ += 60;
    outcome = run({"connect", "cursor"});
  }
  const auto current = credentialIn(testing::readFile(file));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vocora-mcp-access: Connected Cursor (cursor): \"" + file.string() +
                             "\" starts the new credential " + current.first + ", but the access data in \"" +
                             accessRoot() + "\" could not be synced to the drive, so a power cut may still undo it. "
                             "The system call fsync failed: Input/output error.\n");
  EXPECT_NE(current, earlier);
  EXPECT_TRUE(works(current));
  EXPECT_FALSE(works(earlier));

  {
    const fs_seam::ScopedHook hook(failFolderSync());
    now_ += 60;
    outcome = run({"disconnect", "cursor"});
  }
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vocora-mcp-access: Revoked the credential " + current.first + " of Cursor (cursor), but the "
                             "access data in \"" + accessRoot() + "\" could not be synced to the drive, so a power cut "
                             "may still undo it. The system call fsync failed: Input/output error.\n");
  EXPECT_EQ(testing::readFile(file).find(current.first), std::string::npos);
  EXPECT_FALSE(works(current));
}

// A connect of the client that starts while its disconnect is writing the client's file waits for
// that disconnect to end, and then connects: one after the other. (It used to run at once, while
// the disconnect went on with the credential it had picked before: the file lost the new entry and
// the new credential stayed active.)
TEST_F(ConnectCommandsTest, AConnectDuringADisconnectRunsAfterIt) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  const fs::path lockFile = fs::path(accessRoot()) / ".access.lock";
  ASSERT_EQ(run({"connect", "cursor"}).status, 0);
  const auto first = credentialIn(testing::readFile(file));

  std::mutex mutex;
  std::condition_variable changed;
  bool connectStarted = false, connectEnded = false, connectWaits = false;
  Outcome connected;
  std::thread connecting;
  const std::thread::id disconnecting = std::this_thread::get_id();
  // Whether `fd` is open on the store's lock file and someone else holds that lock.
  const auto lockedElsewhere = [&](int fd) {
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(lockFile.c_str(), &named) != 0 || opened.st_ino != named.st_ino) {
      return false;
    }
    const int probe = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
    ::close(probe);
    return held;
  };
  {
    // When disconnect creates its copy of the client's file, a connect starts; disconnect goes on
    // once that connect has ended or waits for the store's lock.
    const fs_seam::ScopedHook hook([&](fs_seam::Call call, int fd, const char* name) {
      std::unique_lock lock(mutex);
      if (std::this_thread::get_id() == disconnecting && call == fs_seam::Call::open && name != nullptr &&
          std::string_view(name).starts_with(".mcp.json.vocora-") && !connectStarted) {
        connectStarted = true;
        connecting = std::thread([&] {
          Outcome outcome = run({"connect", "cursor"});
          const std::lock_guard ended(mutex);
          connected = std::move(outcome);
          connectEnded = true;
          changed.notify_all();
        });
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return connectEnded || connectWaits; }));
      } else if (std::this_thread::get_id() != disconnecting && call == fs_seam::Call::flock && lockedElsewhere(fd)) {
        connectWaits = true;
        changed.notify_all();
      }
      return 0;
    });
    const Outcome disconnected = run({"disconnect", "cursor"});
    EXPECT_EQ(disconnected.status, 0) << disconnected.err;
    ASSERT_TRUE(connectStarted);
    connecting.join();
  }
  EXPECT_EQ(connected.status, 0) << connected.err;
  EXPECT_TRUE(connectWaits);
  // Connected after the disconnect: the file names the one active credential.
  const std::optional<VocoraMCPAuthorizationRecord> active = activeCredential("cursor");
  ASSERT_TRUE(active.has_value());
  const auto current = credentialIn(testing::readFile(file));
  EXPECT_EQ(current.first, active->clientId.lowerText());
  EXPECT_TRUE(works(current));
  EXPECT_FALSE(works(first));
}

// When a change fails and what was already done cannot be taken back either, the person is told
// both, each in its own sentence, and what to do.
TEST_F(ConnectCommandsTest, AFailureThatCannotBeTakenBackSaysBoth) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  const std::string quoted = "\"" + file.string() + "\"";
  // access.json cannot be renamed into place, and of the client's file only the first replacement
  // is: the one that takes our change, not the one that would take it back.
  const auto failingTakeBack = [] {
    return [renames = 0](fs_seam::Call call, int, const char* name) mutable {
      if (call != fs_seam::Call::renameat || name == nullptr) return 0;
      if (std::string_view(name).starts_with(".access.json.")) return EIO;
      return std::string_view(name).starts_with(".mcp.json.") && ++renames > 1 ? EIO : 0;
    };
  };
  ASSERT_EQ(run({"connect", "cursor"}).status, 0);
  const auto connected = credentialIn(testing::readFile(file));
  Outcome outcome;
  {
    const fs_seam::ScopedHook hook(failingTakeBack());
    now_ += 60;
    outcome = run({"connect", "cursor"});
  }
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vocora-mcp-access: The access data in \"" + accessRoot() + "\" could not be written, and " +
                             quoted + " could not be put back as it was either: it names a credential that does not "
                             "exist; connect again once the cause is mended. The system call rename failed: "
                             "Input/output error. The system call rename failed: Input/output error.\n");
  EXPECT_TRUE(works(connected));

  ASSERT_EQ(run({"connect", "cursor"}).status, 0);
  const auto current = credentialIn(testing::readFile(file));
  {
    const fs_seam::ScopedHook hook(failingTakeBack());
    now_ += 60;
    outcome = run({"disconnect", "cursor"});
  }
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "vocora-mcp-access: The credential " + current.first + " could not be revoked, and our entry "
                             "could not be put back into " + quoted + " either; disconnect again once the cause is "
                             "mended. The system call rename failed: Input/output error. The system call rename "
                             "failed: Input/output error.\n");
  EXPECT_TRUE(works(current));
}

// A first connect that fails takes back the folders it made for the client's file.
TEST_F(ConnectCommandsTest, AFailedFirstConnectLeavesNoFolderBehind) {
  const fs_seam::ScopedHook hook([](fs_seam::Call call, int, const char* name) {
    return call == fs_seam::Call::renameat && name != nullptr && std::string_view(name).starts_with(".access.json.")
               ? EIO
               : 0;
  });
  const Outcome outcome = run({"connect", "cline"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(fs::exists(home() / ".cline")) << outcome.err;
  EXPECT_TRUE(fs::exists(home()));
}

// The same on a file system that is full, or mounted read-only: a private mount namespace (root, as
// CI runs) puts them under the client's folder.
TEST_F(ConnectCommandsTest, ReconnectingOnAFullOrReadOnlyFileSystemChangesNothing) {
  std::string why;
  if (!testing::enterPrivateMountNamespace(why)) FAIL() << "needs a private mount namespace: " << why;
  const fs::path folder = home() / ".cursor";
  const fs::path file = folder / "mcp.json";
  const struct {
    const char* label;
    std::function<void()> before;  // before connecting the first time
    std::function<void()> after;   // before connecting again
    std::string cause;
    std::set<std::string> names;   // in the folder afterwards
  } cases[] = {
      {"a full file system", [&] { testing::mountTmpfs(folder, 16384); },
       [&] { testing::fillFileSystem(folder / "filler"); }, "The system call write failed: No space left on device.",
       {"filler", "mcp.json"}},
      {"a read-only file system", [] {}, [&] { testing::bindReadOnly(folder); },
       "The system call open failed: Read-only file system.", {"mcp.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::create_directories(folder);
    c.before();
    now_ += 60;
    ASSERT_EQ(run({"connect", "cursor"}).status, 0);
    const std::string bytes = testing::readFile(file);
    const auto earlier = credentialIn(bytes);
    c.after();
    const std::string state = stateBytes();

    now_ += 60;
    const Outcome outcome = run({"connect", "cursor"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "vocora-mcp-access: The file \"" + file.string() + "\" could not be written, so nothing was "
                               "changed; the earlier credential " + earlier.first + " still works. " + c.cause + "\n");
    EXPECT_EQ(testing::readFile(file), bytes);
    EXPECT_EQ(stateBytes(), state);
    EXPECT_TRUE(works(earlier));
    EXPECT_EQ(testing::entryNames(folder), c.names);
    testing::unmount(folder);
    fs::remove_all(folder);
  }
}

// A client's folder on a file system that cannot lock (flock answering ENOLCK, as a network file
// system without its lock service does): connect, connect again and disconnect still write the
// file, and leave no copy of it behind.
TEST_F(ConnectCommandsTest, AClientFolderThatCannotLockStillGetsItsFile) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  testing::writeFile(file, "{\n  \"theme\": \"dark\"\n}\n");
  bool copyOpened = false;
  int refused = 0;
  const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char* name) {
    if (call == fs_seam::Call::open && name != nullptr) copyOpened = std::string_view(name).starts_with(".mcp.json.");
    if (call != fs_seam::Call::flock || !copyOpened) return 0;
    ++refused;
    return ENOLCK;
  });
  for (const char* command : {"connect", "connect", "disconnect"}) {
    SCOPED_TRACE(command);
    now_ += 60;
    const Outcome outcome = run({command, "cursor"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(testing::entryNames(file.parent_path()), std::set<std::string>{"mcp.json"});
  }
  EXPECT_GE(refused, 3);
  EXPECT_EQ(testing::readFile(file), "{\n  \"theme\": \"dark\"\n}\n");
  EXPECT_FALSE(activeCredential("cursor").has_value());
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
    EXPECT_EQ(entry.environment.size(), budgetOf(client).empty() ? 3u : 4u);
    EXPECT_EQ(entry.environment.at("XDG_DATA_HOME"), home_.path().string());
  }
}

}  // namespace
}  // namespace vocora::access
