// The text edits of our table in a Codex config.toml: our tables go, the new section is appended,
// every other byte stays, taking the section out gives the text back, and what cannot be edited
// without loss is refused.
#include "VocoraMCPAccess/clientconfig/TomlEdit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/access/clientconfig/SampleConfig.h"
#include "tests/testing/Thrown.h"

namespace vocora::access {
namespace {

using testing::sampleConfig;
using testing::thrownBy;

const std::string kFile = "/home/u/.codex/config.toml";

// Our section as the editor appends it, its lines ended with `lineEnd`.
std::string section(const std::string& token, const std::string& lineEnd = "\n") {
  return "[mcp_servers.olvane_fennic_lorrow_history]" + lineEnd + "command = \"/opt/vocora/VocoraMCP\"" + lineEnd +
         "args = [\"serve\"]" + lineEnd + "env = { VOCORA_MCP_CLIENT_ID = \"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3\", " +
         "VOCORA_MCP_ACCESS_TOKEN = \"" + token + "\" }" + lineEnd;
}

// Connect, connect again with another token, disconnect with the separator connect answered: the
// exact bytes after each.
TEST(ClientConfigTomlEditTest, KeepsEveryOtherByte) {
  const struct {
    const char* label;
    std::string before;
    std::string kept;  // what precedes our section after connecting
    std::string separator;
    std::optional<std::string> afterDisconnect;  // nullopt: `before` again
    std::string lineEnd = "\n";
  } cases[] = {
      {"no file yet", "", "", "", std::nullopt},
      {"comments, odd spacing, another server, no final line feed",
       "model = \"o3\"   # mine\n[mcp_servers.other]\ncommand=\"x\"\n  args = [ \"a\",\n"
       "  \"[mcp_servers.olvane_fennic_lorrow_history]\" ]\n\n# profiles follow\n[profiles.fast]\nmodel = 'o4'",
       "model = \"o3\"   # mine\n[mcp_servers.other]\ncommand=\"x\"\n  args = [ \"a\",\n"
       "  \"[mcp_servers.olvane_fennic_lorrow_history]\" ]\n\n# profiles follow\n[profiles.fast]\nmodel = 'o4'\n\n",
       "\n\n", std::nullopt},
      {"ending in a blank line", "[mcp_servers.fetch]\nargs = [\"mcp-server-fetch\"]\n\n",
       "[mcp_servers.fetch]\nargs = [\"mcp-server-fetch\"]\n\n", "", std::nullopt},
      {"our old tables in the middle, spelt differently, with a sub-table",
       "approval_policy = \"never\"\n\n[ mcp_servers . \"olvane_fennic_lorrow_history\" ]  # by hand\n"
       "command = \"/old/VocoraMCP\"\nargs = [\"serve\"]\n\n[mcp_servers.olvane_fennic_lorrow_history.env]\n"
       "VOCORA_MCP_CLIENT_ID = \"x\"\n\n# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n",
       "approval_policy = \"never\"\n\n# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n\n", "\n",
       "approval_policy = \"never\"\n\n# the fast profile\n[profiles.fast]\nmodel = \"o4\"\n"},
      {"what '>>' appended once, at the end",
       "a = 1\n\n[mcp_servers.olvane_fennic_lorrow_history]\ncommand = \"/old\"\n", "a = 1\n\n", "\n", "a = 1\n"},
      {"CRLF line ends", "a = 1\r\n[b]\r\nc = 2\r\n", "a = 1\r\n[b]\r\nc = 2\r\n\r\n", "\r\n", std::nullopt, "\r\n"},
  };
  const VocoraMCPIntegrationConfig first = sampleConfig("token-1");
  const VocoraMCPIntegrationConfig second = sampleConfig("token-2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string separator = "unset";
    const std::string once = tomlWithServer(c.before, first, kFile, &separator);
    EXPECT_EQ(once, c.kept + section("token-1", c.lineEnd));
    EXPECT_EQ(separator, c.separator);
    const std::string twice = tomlWithServer(once, second, kFile);
    EXPECT_EQ(twice, c.kept + section("token-2", c.lineEnd));
    const std::optional<ServerEntry> entry = tomlServerEntry(twice, kFile);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->command, second.command());
    EXPECT_EQ(entry->arguments, second.arguments());
    EXPECT_EQ(entry->environment, second.environment());
    const std::string afterDisconnect = c.afterDisconnect.value_or(c.before);
    EXPECT_EQ(tomlWithoutServer(twice, kFile, separator), afterDisconnect);
    EXPECT_EQ(tomlWithoutServer(afterDisconnect, kFile, separator), afterDisconnect);
  }
}

// Without the separator connect answered (a section appended by hand, or by an earlier version of
// this command), every blank line before our section goes with it; and a separator that the text
// no longer ends with is not taken for one.
TEST(ClientConfigTomlEditTest, WithoutItsSeparatorTheBlankLinesBeforeOurSectionGo) {
  const std::string text = "a = 1\n\n\n" + section("token-1");
  EXPECT_EQ(tomlWithoutServer(text, kFile), "a = 1\n");
  EXPECT_EQ(tomlWithoutServer(text, kFile, "\n"), "a = 1\n\n");
  EXPECT_EQ(tomlWithoutServer("a = 1" + std::string("\n") + section("token-1"), kFile, "\n\n"), "a = 1\n");
}

TEST(ClientConfigTomlEditTest, ReadsOurEntryHoweverItIsWritten) {
  const struct {
    const char* label;
    std::string text;
    std::optional<ServerEntry> expected;
  } cases[] = {
      {"no entry", "[mcp_servers.other]\ncommand = \"x\"\n", std::nullopt},
      {"its environment as a sub-table",
       "[mcp_servers.olvane_fennic_lorrow_history]\ncommand = \"/a\"\nargs = [\"serve\"]\n\n"
       "[mcp_servers.olvane_fennic_lorrow_history.env]\nA = \"1\"\n",
       ServerEntry{"/a", {"serve"}, {{"A", "1"}}}},
      {"an inline table, with members of other types left out",
       "[mcp_servers]\n"
       "olvane_fennic_lorrow_history = { command = 3, args = [\"serve\", 1], env = { A = \"1\", B = 2 } }\n",
       ServerEntry{"", {"serve"}, {{"A", "1"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<ServerEntry> entry = tomlServerEntry(c.text, kFile);
    ASSERT_EQ(entry.has_value(), c.expected.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->command, c.expected->command);
    EXPECT_EQ(entry->arguments, c.expected->arguments);
    EXPECT_EQ(entry->environment, c.expected->environment);
  }
}

// Refused with one sentence; what disconnecting does with the same text beside it.
TEST(ClientConfigTomlEditTest, RefusesWhatItCannotEditWithoutLoss) {
  const auto unchanged = [](const std::string& why, const std::string& advice) {
    return "other:The file \"" + kFile + "\" " + why + ", so it was left unchanged; " + advice + ".";
  };
  const std::string elsewhere =
      unchanged("defines the olvane_fennic_lorrow_history server other than as its own "
                "[mcp_servers.olvane_fennic_lorrow_history] table",
                "remove that definition by hand");
  const std::string unsafe = unchanged("could not be edited without changing other settings",
                                       "edit the [mcp_servers.olvane_fennic_lorrow_history] table by hand");
  const struct {
    const char* label;
    std::string text;
    std::string connect;
    std::string disconnect;  // empty: the same as connect; "nothing": the text is answered as it was
  } cases[] = {
      {"not TOML", "a = 1\na = 2\n",
       unchanged("is not valid TOML (line 2, column 5: Error while parsing key-value pair: cannot redefine existing "
                 "integer 'a')",
                 "repair it, or add the entry by hand"),
       ""},
      {"our server as an inline table", "[mcp_servers]\nolvane_fennic_lorrow_history = { command = \"x\" }\n",
       elsewhere, ""},
      {"our server by dotted keys in another table", "mcp_servers.olvane_fennic_lorrow_history.command = \"x\"\n",
       elsewhere, ""},
      // A line of a multi-line string that reads as a table header ends our table too early.
      {"a header line inside a multi-line string of ours",
       "[mcp_servers.olvane_fennic_lorrow_history]\ncommand = \"\"\"\n[other]\n\"\"\"\n", unsafe, ""},
      {"our header inside another setting's multi-line string",
       "notes = \"\"\"\n[mcp_servers.olvane_fennic_lorrow_history]\n\"\"\"\n", unsafe, "nothing"},
  };
  const VocoraMCPIntegrationConfig config = sampleConfig("token-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(thrownBy([&] { tomlWithServer(c.text, config, kFile); }), c.connect);
    const std::string disconnect = c.disconnect.empty() ? c.connect : c.disconnect;
    EXPECT_EQ(thrownBy([&] { EXPECT_EQ(tomlWithoutServer(c.text, kFile), c.text); }), disconnect);
  }
}

}  // namespace
}  // namespace vocora::access
