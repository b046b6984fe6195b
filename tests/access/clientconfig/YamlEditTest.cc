// The text edits of one item of a YAML list, and of one entry of a YAML mapping: every byte outside
// the entry's lines stays, what is added follows the file's own layout, and what cannot be edited
// without loss is refused.
#include "VocoraMCPAccess/clientconfig/YamlEdit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/testing/Thrown.h"

namespace vocora::access {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::thrownBy;

const YamlListItem kItem{"mcpServers", "ours"};
const std::string kFile = "/home/u/.continue/config.yaml";
const std::string kNewFile = "name: Mine\nversion: 1.0.0\n";

ordered_json itemWith(const std::string& command) {
  return {{"name", "ours"}, {"command", command}, {"args", {"serve"}}, {"env", {{"A", "1"}}}};
}

std::string connected(std::string_view text, const std::string& command = "/x") {
  return yamlWithListItem(text, kItem, itemWith(command), kNewFile, kFile);
}

// Our item as the editor writes it: its "-" after `indent` and `after` it, its lists' "-"
// `listOffset` blanks in.
std::string ours(const std::string& indent, const std::string& listOffset = "  ", const std::string& lineEnd = "\n",
                 const std::string& after = " ") {
  const std::string in = indent + " " + after;
  return indent + "-" + after + "name: \"ours\"" + lineEnd + in + "command: \"/x\"" + lineEnd + in + "args:" + lineEnd +
         in + listOffset + "- \"serve\"" + lineEnd + in + "env:" + lineEnd + in + "  A: \"1\"" + lineEnd;
}

std::string replacedX(std::string text) {
  const std::size_t at = text.find("\"/x\"");
  if (at != std::string::npos) text.replace(at, 4, "\"/y\"");
  return text;
}

// Connect, connect again with another value, disconnect: the exact bytes after each.
TEST(ClientConfigYamlEditTest, EditsOnlyTheItemsLines) {
  const struct {
    const char* label;
    std::string before;
    std::string afterConnect;
    std::optional<std::string> afterDisconnect;  // nullopt: `before` again
  } cases[] = {
      {"comments, odd spacing, quoting, anchors and aliases elsewhere, tabs in values and comments, another "
       "server with its own comment, no final line feed",
       "# my config\nname: Mine   # the name\n\"version\": '1.0.0'\nmodels: &models\n  - name: a\n    title: \"a\tb\"\n"
       "roles: *models\nmcpServers:\n  -   name: other\n      command: x\n      # about other,\twith a tab\n"
       "rules:\n  - be nice",
       "# my config\nname: Mine   # the name\n\"version\": '1.0.0'\nmodels: &models\n  - name: a\n    title: \"a\tb\"\n"
       "roles: *models\nmcpServers:\n  -   name: other\n      command: x\n      # about other,\twith a tab\n" +
           ours("  ", "  ", "\n", "   ") + "rules:\n  - be nice",
       std::nullopt},
      {"lists not indented below their key, CRLF line ends",
       "name: a\r\nmcpServers:\r\n- name: other\r\n  command: x\r\n",
       "name: a\r\nmcpServers:\r\n- name: other\r\n  command: x\r\n" + ours("", "", "\r\n"), std::nullopt},
      {"no list yet: it follows the top mapping's last value and the comments indented below it",
       "name: a\nmodels:\n    - x\n      # about x\n\n# the end\n",
       "name: a\nmodels:\n    - x\n      # about x\nmcpServers:\n" + ours("    ", "    ") + "\n# the end\n",
       std::nullopt},
      {"our earlier item between two others, in flow style with a comment",
       "mcpServers:\n  - name: a\n  - {name: ours, command: /old}   # mine\n  - name: b\n",
       "mcpServers:\n  - name: a\n" + ours("  ") + "  - name: b\n", "mcpServers:\n  - name: a\n  - name: b\n"},
      {"our earlier item alone, on the last line without a line end",
       "name: a\nmcpServers:\n  - name: ours\n    command: /old",
       "name: a\nmcpServers:\n" + ours("  ").substr(0, ours("  ").size() - 1), "name: a"},
      {"comments alone: the new file's settings follow them", "# nothing yet\n",
       "# nothing yet\n" + kNewFile + "mcpServers:\n" + ours("  "), "# nothing yet\n" + kNewFile},
      {"blank", "", kNewFile + "mcpServers:\n" + ours("  "), kNewFile},
      {"a byte-order mark, document markers and an indented top mapping",
       "\xEF\xBB\xBF---\n  name: a\n  mcpServers:\n    - name: b\n...\n",
       "\xEF\xBB\xBF---\n  name: a\n  mcpServers:\n    - name: b\n" + ours("    ") + "...\n", std::nullopt},
      {"a byte-order mark before the first key, no list yet, no final line end",
       "\xEF\xBB\xBFname: a\nmodels:\n- x", "\xEF\xBB\xBFname: a\nmodels:\n- x\nmcpServers:\n" + ours("", "").substr(0, ours("", "").size() - 1),
       std::nullopt},
      {"a block scalar last in the last item",
       "mcpServers:\n  - name: a\n    notes: |\n      line\n\nother: 1\n",
       "mcpServers:\n  - name: a\n    notes: |\n      line\n\n" + ours("  ") + "other: 1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string once = connected(c.before);
    EXPECT_EQ(once, c.afterConnect);
    const std::string twice = connected(once, "/y");
    EXPECT_EQ(twice, replacedX(c.afterConnect));
    EXPECT_EQ(yamlListItem(twice, kItem, kFile),
              json({{"name", "ours"}, {"command", "/y"}, {"args", {"serve"}}, {"env", {{"A", "1"}}}}));
    EXPECT_EQ(yamlWithoutListItem(twice, kItem, kFile), c.afterDisconnect.value_or(c.before));
  }
}

// Comment lines indented under our item, after its last line, are its own: connecting again keeps
// them after it, and disconnecting takes them with it. Left behind they would join the item above,
// and its block scalar's text even.
TEST(ClientConfigYamlEditTest, CommentLinesUnderOurItemGoWithIt) {
  const std::string comment = "      # my comment about env\n";
  const struct {
    const char* label;
    std::string before;
    std::string after;  // what follows our item and its comments after connecting
  } cases[] = {
      {"after a block scalar in the item before ours, last in the file",
       "mcpServers:\n  - name: files\n    description: |\n      A block\n      scalar\n", ""},
      {"before a top-level key", "mcpServers:\n  - name: files\n    notes: >\n      folded\nrules:\n  - be brief\n",
       "rules:\n  - be brief\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string once = connected(c.before);
    ASSERT_TRUE(once.ends_with(ours("  ") + c.after));
    // The person's comment, under our item's env.
    std::string commented = once;
    commented.insert(commented.size() - c.after.size(), comment + "    # and one less deep\n");
    const std::string twice = connected(commented, "/y");
    EXPECT_EQ(twice, replacedX(commented));
    EXPECT_EQ(yamlWithoutListItem(twice, kItem, kFile), c.before);
  }
  // Ours between two others: the comments under it go, those under the next stay.
  const std::string middle = "mcpServers:\n  - name: a\n    notes: |\n      text\n" + ours("  ") + comment +
                             "  - name: b\n    # about b\n";
  EXPECT_EQ(yamlWithoutListItem(middle, kItem, kFile),
            "mcpServers:\n  - name: a\n    notes: |\n      text\n  - name: b\n    # about b\n");
}

// Our item as JSON, scalars as their text, however it is written; nothing for a file without it.
TEST(ClientConfigYamlEditTest, ReadsTheItemHoweverItIsWritten) {
  const struct {
    const char* label;
    std::string text;
    std::optional<json> expected;
  } cases[] = {
      {"in flow style, quoted", "mcpServers: \n  - {\"name\": 'ours', command: \"/a\", args: [serve, 1]}\n",
       json({{"name", "ours"}, {"command", "/a"}, {"args", {"serve", "1"}}})},
      {"with a block scalar and a null", "mcpServers:\n- name: ours\n  env:\n    A: |-\n      one\n      two\n    B:\n",
       json({{"name", "ours"}, {"env", {{"A", "one\ntwo"}, {"B", ""}}}})},
      {"another server only", "mcpServers:\n  - name: other\n", std::nullopt},
      {"no list", "name: a\n", std::nullopt},
      {"comments alone", "# none\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(yamlListItem(c.text, kItem, kFile), c.expected);
  }
}

TEST(ClientConfigYamlEditTest, RefusesWhatItCannotEditWithoutLoss) {
  const auto unchanged = [](const std::string& why, const std::string& advice) {
    return "other:The file \"" + kFile + "\" " + why + ", so it was left unchanged; " + advice + ".";
  };
  const std::string invalid = "repair it, or add the entry by hand";
  const auto shared = [&](const std::string& where) {
    return unchanged("has an anchor, an alias or a tag in its \"mcpServers\" list (" + where +
                         "), which something else may share",
                     "edit the list by hand");
  };
  const auto lineBreak = [&](const std::string& where) {
    return unchanged("has a line break other than a line feed (" + where +
                         "), and readers of YAML differ on where its lines end",
                     "end that line with a line feed");
  };
  const struct {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a list never closed", "a: [1, 2\n",
       unchanged("is not valid YAML (line 2, column 1: did not find expected ',' or ']')", invalid)},
      {"a value where a key belongs", "a: 1\n b: 2\n",
       unchanged("is not valid YAML (line 2, column 3: mapping values are not allowed in this context)", invalid)},
      {"not UTF-8", "a: 1\nb: \"\xff\"\n",
       unchanged("is not valid YAML (line 2, column 5: invalid leading UTF-8 octet)", invalid)},
      {"a carriage return alone", "a: 1\rb: 2\n", lineBreak("line 1, column 5")},
      {"U+0085", "a: x\nb: \"\xC2\x85\"\n", lineBreak("line 2, column 5")},
      {"U+2028 in a comment", "a: 1  # \xE2\x80\xA8\n", lineBreak("line 1, column 9")},
      {"a tab between a key and its value", "a: 1\nb:\t2\n",
       unchanged("has a tab outside a value or a comment (line 2, column 3), and readers of YAML differ on what it "
                 "means",
                 "replace it with blanks")},
      {"two documents", "a: 1\n---\nb: 2\n", unchanged("holds more than one YAML document", "keep its settings in one")},
      {"a key twice, deep inside", "a: 1\nb:\n  c: 1\n  \"c\": 2\n",
       unchanged("has the key \"c\" twice in one mapping, which YAML does not allow", "remove one of them")},
      {"a list at the top", "- a\n- b\n",
       unchanged("does not hold a YAML mapping", "repair it, or move it away to start a new one")},
      {"a flow mapping at the top", "{a: 1, mcpServers: []}\n",
       unchanged("holds its settings in flow style ({...})", "add the entry by hand")},
      {"the list's key holding a mapping", "mcpServers: {}\n",
       unchanged("has a \"mcpServers\" member that is not a list", "repair it")},
      {"the list's key holding nothing", "mcpServers:\n",
       unchanged("has a \"mcpServers\" member that is not a list", "repair it")},
      {"a flow list", "mcpServers: [{name: a}]\n",
       unchanged("has its \"mcpServers\" list in flow style ([...])",
                 "write it with one \"- \" item a line, or add the entry by hand")},
      {"an anchor on the list", "mcpServers: &servers\n  - name: a\n", shared("line 1, column 13")},
      {"an alias among the items", "x: &a {name: b}\nmcpServers:\n  - name: c\n  - *a\n", shared("line 4, column 5")},
      {"a tag on our item", "mcpServers:\n  - !server\n    name: ours\n", shared("line 2, column 5")},
      {"an alias inside our item", "p: &p /bin/x\nmcpServers:\n  - name: ours\n    command: *p\n",
       shared("line 4, column 14")},
      {"our item twice", "mcpServers:\n  - name: ours\n  - {name: ours}\n",
       unchanged("has the ours server twice in its \"mcpServers\" list", "remove one of them")},
      {"nested 300 levels deep", "a: " + std::string(300, '[') + std::string(300, ']') + "\n",
       unchanged("nests its values more than 256 levels deep", "add the entry by hand")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(thrownBy([&] { connected(c.text); }), c.expected);
    EXPECT_EQ(thrownBy([&] { yamlWithoutListItem(c.text, kItem, kFile); }), c.expected);
    EXPECT_EQ(thrownBy([&] { yamlListItem(c.text, kItem, kFile); }), c.expected);
  }
}

// The edit is made, but what it made does not read back as intended: refused, and the caller keeps
// the text it had.
TEST(ClientConfigYamlEditTest, RefusesAnEditThatDoesNotReadBack) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"an empty document closed with \"...\", which the new settings would follow as a second", "---\n...\n"},
      {"the list on its key's line, behind an explicit key", "? mcpServers\n: - name: ours\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(thrownBy([&] { connected(c.text); }),
              "other:The file \"" + kFile +
                  "\" could not be edited without changing other settings, so it was left unchanged; add the "
                  "entry by hand.");
  }
}

// --- An entry of a mapping (Goose's "extensions") ------------------------------------------------

const YamlMappingEntry kEntry{"extensions", "ours"};

ordered_json entryWith(const std::string& command) {
  return {{"enabled", true}, {"cmd", command}, {"args", {"serve"}}, {"envs", {{"A", "1"}}}, {"timeout", 300}};
}

std::string entryConnected(std::string_view text, const std::string& command = "/x") {
  return yamlWithMappingEntry(text, kEntry, entryWith(command), kFile);
}

// Our entry as the editor writes it: its key after `indent`, its members `unit` blanks further in.
std::string oursEntry(const std::string& indent, const std::string& unit = "  ", const std::string& lineEnd = "\n") {
  const std::string in = indent + unit;
  return indent + "ours:" + lineEnd + in + "enabled: true" + lineEnd + in + "cmd: \"/x\"" + lineEnd + in + "args:" +
         lineEnd + in + unit + "- \"serve\"" + lineEnd + in + "envs:" + lineEnd + in + unit + "A: \"1\"" + lineEnd + in +
         "timeout: 300" + lineEnd;
}

// Connect, connect again with another value, disconnect: the exact bytes after each.
TEST(ClientConfigYamlEditTest, EditsOnlyTheEntrysLines) {
  const struct {
    const char* label;
    std::string before;
    std::string afterConnect;
    std::optional<std::string> afterDisconnect;  // nullopt: `before` again
  } cases[] = {
      {"after the last entry and the comments indented below it, before the settings that follow",
       "a: 1  # mine\nextensions:\n  other:\n    enabled: true\n    # about other\n# after\nb: 2\n",
       "a: 1  # mine\nextensions:\n  other:\n    enabled: true\n    # about other\n" + oursEntry("  ") +
           "# after\nb: 2\n",
       std::nullopt},
      {"entries indented by four, CRLF line ends, our earlier one between two others",
       "extensions:\r\n    a: {enabled: true}\r\n    ours: {cmd: /old}   # mine\r\n    b:\r\n        enabled: false\r\n",
       "extensions:\r\n    a: {enabled: true}\r\n" + oursEntry("    ", "    ", "\r\n") +
           "    b:\r\n        enabled: false\r\n",
       "extensions:\r\n    a: {enabled: true}\r\n    b:\r\n        enabled: false\r\n"},
      {"our earlier entry alone, on the last line without a line end",
       "a: 1\nextensions:\n  ours:\n    cmd: /old", "a: 1\nextensions:\n" + oursEntry("  ").substr(0, oursEntry("  ").size() - 1),
       "a: 1"},
      {"no mapping yet: it follows the top mapping's last value", "a: 1\nb:\n  c: 2\n",
       "a: 1\nb:\n  c: 2\nextensions:\n" + oursEntry("  "), std::nullopt},
      {"comments alone", "# nothing yet\n", "# nothing yet\nextensions:\n" + oursEntry("  "), "# nothing yet\n"},
      {"blank", "", "extensions:\n" + oursEntry("  "), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string once = entryConnected(c.before);
    EXPECT_EQ(once, c.afterConnect);
    const std::string twice = entryConnected(once, "/y");
    EXPECT_EQ(twice, replacedX(c.afterConnect));
    EXPECT_EQ(yamlMappingEntry(twice, kEntry, kFile),
              json({{"enabled", "true"}, {"cmd", "/y"}, {"args", {"serve"}}, {"envs", {{"A", "1"}}}, {"timeout", "300"}}));
    EXPECT_EQ(yamlWithoutMappingEntry(twice, kEntry, kFile), c.afterDisconnect.value_or(c.before));
  }
}

// As for a list's item: the comment lines indented under our entry go with it, where left behind
// they would join the block scalar of the entry above.
TEST(ClientConfigYamlEditTest, CommentLinesUnderOurEntryGoWithIt) {
  const std::string before = "extensions:\n  other:\n    description: |\n      A block\n      scalar\n";
  const std::string once = entryConnected(before);
  ASSERT_EQ(once, before + oursEntry("  "));
  const std::string commented = once + "    # my comment about envs\n      # deeper still\n";
  EXPECT_EQ(yamlWithoutMappingEntry(commented, kEntry, kFile), before);
  // Between two others: those under the next stay.
  const std::string middle = once + "    # mine\n  next:\n    enabled: true\n    # about next\n";
  EXPECT_EQ(yamlWithoutMappingEntry(middle, kEntry, kFile), before + "  next:\n    enabled: true\n    # about next\n");
}

TEST(ClientConfigYamlEditTest, RefusesAMappingItCannotEditWithoutLoss) {
  const auto unchanged = [](const std::string& why, const std::string& advice) {
    return "other:The file \"" + kFile + "\" " + why + ", so it was left unchanged; " + advice + ".";
  };
  const auto shared = [&](const std::string& where) {
    return unchanged("has an anchor, an alias or a tag in its \"extensions\" mapping (" + where +
                         "), which something else may share",
                     "edit the mapping by hand");
  };
  const struct {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a list at the top", "- a\n", unchanged("does not hold a YAML mapping", "repair it, or move it away to start a new one")},
      {"the mapping's key holding a list", "extensions:\n  - a\n",
       unchanged("has a \"extensions\" member that is not a mapping", "repair it")},
      {"the mapping's key holding nothing", "extensions:\n",
       unchanged("has a \"extensions\" member that is not a mapping", "repair it")},
      {"a flow mapping", "extensions: {}\n",
       unchanged("has its \"extensions\" mapping in flow style ({...})",
                 "write it with one entry a line, or add the entry by hand")},
      {"an anchor on the mapping", "extensions: &e\n  a: 1\n", shared("line 1, column 13")},
      {"an alias for another entry", "x: &x {enabled: true}\nextensions:\n  a: *x\n", shared("line 3, column 6")},
      {"an alias for a key", "k: &k name\nextensions:\n  *k : 1\n", shared("line 3, column 3")},
      {"a tag inside our entry", "extensions:\n  ours:\n    cmd: !path /x\n", shared("line 3, column 10")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(thrownBy([&] { entryConnected(c.text); }), c.expected);
    EXPECT_EQ(thrownBy([&] { yamlWithoutMappingEntry(c.text, kEntry, kFile); }), c.expected);
    EXPECT_EQ(thrownBy([&] { yamlMappingEntry(c.text, kEntry, kFile); }), c.expected);
  }
}

}  // namespace
}  // namespace vocora::access
