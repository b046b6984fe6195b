// The text edits of one member in JSON as people write it: every byte outside the member stays,
// what is added follows the file's own layout, and what cannot be edited without loss is refused.
#include "VocoraMCPAccess/clientconfig/JsonEdit.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "tests/testing/Thrown.h"

namespace vocora::access {
namespace {

using nlohmann::json;
using testing::thrownBy;

constexpr std::string_view kMcpServers[] = {"mcpServers"};
const JsonMemberPath kPath{kMcpServers, "ours"};
const json kValue = {{"command", "/x"}, {"args", {"serve"}}};
const std::string kFile = "/home/u/settings.json";

std::string connected(std::string_view text, const json& value = kValue, JsonAddition* added = nullptr) {
  return jsonWithMember(text, kPath, value, nlohmann::ordered_json::object(), kFile, added);
}

std::string replacedX(std::string text) {
  const std::size_t at = text.find("\"/x\"");
  if (at != std::string::npos) text.replace(at, 4, "\"/y\"");
  return text;
}

// Connect, connect again with another value, disconnect with what the first connect answered it
// added: the exact bytes after each.
TEST(ClientConfigJsonEditTest, EditsOnlyTheMembersSpan) {
  const struct {
    const char* label;
    std::string before;
    std::string afterConnect;
    std::optional<std::string> afterDisconnect;  // nullopt: `before` again
    JsonAddition added = {};
  } cases[] = {
      {"comments, trailing commas, number spellings and escapes, no final line feed",
       "{\n  // settings by hand\n  \"theme\": \"dark\", /* the one I like */\n"
       "  \"numbers\": [-3e2, 1E+2, 0.50, 12345678901234567890],\n  \"text\": \"\\u00e8\\/\\ud83d\\ude00\",\n"
       "  \"mcpServers\": {\n    \"other\": {\"command\": \"/bin/other\"}, // mine\n  },\n}",
       "{\n  // settings by hand\n  \"theme\": \"dark\", /* the one I like */\n"
       "  \"numbers\": [-3e2, 1E+2, 0.50, 12345678901234567890],\n  \"text\": \"\\u00e8\\/\\ud83d\\ude00\",\n"
       "  \"mcpServers\": {\n    \"other\": {\"command\": \"/bin/other\"}, // mine\n"
       "    \"ours\": {\n      \"args\": [\n        \"serve\"\n      ],\n      \"command\": \"/x\"\n    },\n  },\n}",
       std::nullopt},
      {"tabs and CRLF line ends, no container yet", "{\r\n\t\"a\": 1\r\n}\r\n",
       "{\r\n\t\"a\": 1,\r\n\t\"mcpServers\": {\r\n\t\t\"ours\": {\r\n\t\t\t\"args\": [\r\n\t\t\t\t\"serve\"\r\n"
       "\t\t\t],\r\n\t\t\t\"command\": \"/x\"\r\n\t\t}\r\n\t}\r\n}\r\n",
       std::nullopt, {1, std::nullopt}},
      {"an earlier entry on one line, between two others",
       "{\n    \"mcpServers\": {\n        \"a\": {},\n        \"ours\": {\"command\": \"/old\"},\n        \"b\": {}\n    }\n}\n",
       "{\n    \"mcpServers\": {\n        \"a\": {},\n        \"ours\": {\n            \"args\": [\n"
       "                \"serve\"\n            ],\n            \"command\": \"/x\"\n        },\n        \"b\": {}\n    }\n}\n",
       "{\n    \"mcpServers\": {\n        \"a\": {},\n        \"b\": {}\n    }\n}\n"},
      {"all on one line without blanks", R"({"theme":"dark","mcpServers":{}})",
       R"({"theme":"dark","mcpServers":{"ours":{"args":["serve"],"command":"/x"}}})", std::nullopt, {0, ""}},
      {"members sharing a line, with blanks, a trailing comma and a byte-order mark",
       "\xEF\xBB\xBF{\"a\": 1, \"mcpServers\": {\"b\": 2 , }}\n",
       "\xEF\xBB\xBF{\"a\": 1, \"mcpServers\": {\"b\": 2 , \"ours\": {\"args\": [\"serve\"], \"command\": \"/x\"}, }}\n",
       std::nullopt},
      {"an empty container holding a comment", "{\n  \"mcpServers\": {\n    // none yet\n  }\n}\n",
       "{\n  \"mcpServers\": {\n    // none yet\n    \"ours\": {\n      \"args\": [\n        \"serve\"\n      ],\n"
       "      \"command\": \"/x\"\n    }\n  }\n}\n",
       std::nullopt, {0, "\n    // none yet\n  "}},
      {"an empty container on one line", "{\n  \"mcpServers\": {},\n  \"z\": 0\n}\n",
       "{\n  \"mcpServers\": {\n    \"ours\": {\n      \"args\": [\n        \"serve\"\n      ],\n"
       "      \"command\": \"/x\"\n    }\n  },\n  \"z\": 0\n}\n",
       std::nullopt, {0, ""}},
      {"an empty container holding blanks", "{\n  \"mcpServers\": {\n  },\n  \"z\": 0\n}\n",
       "{\n  \"mcpServers\": {\n    \"ours\": {\n      \"args\": [\n        \"serve\"\n      ],\n"
       "      \"command\": \"/x\"\n    }\n  },\n  \"z\": 0\n}\n",
       std::nullopt, {0, "\n  "}},
      {"a comment ending the last member's line", "{\n  \"theme\": \"dark\" // mine\n}",
       "{\n  \"theme\": \"dark\", // mine\n  \"mcpServers\": {\n    \"ours\": {\n      \"args\": [\n        \"serve\"\n"
       "      ],\n      \"command\": \"/x\"\n    }\n  }\n}",
       std::nullopt, {1, std::nullopt}},
      {"trailing commas in another object on one line and in an array",
       "{\n  \"ui\": {\"theme\": \"dark\",}, /* kept */\n  \"list\": [1, 2,],\n  \"mcpServers\": {}\n}\n",
       "{\n  \"ui\": {\"theme\": \"dark\",}, /* kept */\n  \"list\": [1, 2,],\n  \"mcpServers\": {\n    \"ours\": {\n"
       "      \"args\": [\n        \"serve\"\n      ],\n      \"command\": \"/x\"\n    }\n  }\n}\n",
       std::nullopt, {0, ""}},
      {"CRLF and LF line ends mixed, no container yet", "{\n  \"a\": 1,\r\n  \"b\": 2\n}\n",
       "{\n  \"a\": 1,\r\n  \"b\": 2,\n  \"mcpServers\": {\r\n    \"ours\": {\r\n      \"args\": [\r\n        \"serve\"\r\n"
       "      ],\r\n      \"command\": \"/x\"\r\n    }\r\n  }\n}\n",
       std::nullopt, {1, std::nullopt}},
      {"tabs and CRLF line ends, after an earlier entry",
       "{\r\n\t\"mcpServers\": {\r\n\t\t\"a\": {}\r\n\t},\r\n\t\"z\": true\r\n}\r\n",
       "{\r\n\t\"mcpServers\": {\r\n\t\t\"a\": {},\r\n\t\t\"ours\": {\r\n\t\t\t\"args\": [\r\n\t\t\t\t\"serve\"\r\n"
       "\t\t\t],\r\n\t\t\t\"command\": \"/x\"\r\n\t\t}\r\n\t},\r\n\t\"z\": true\r\n}\r\n",
       std::nullopt},
      {"a comment before the top object",
       "// my settings\n{\n  \"theme\": \"One Dark\",\n  \"mcpServers\": {\n    // none yet\n  }\n}\n",
       "// my settings\n{\n  \"theme\": \"One Dark\",\n  \"mcpServers\": {\n    // none yet\n    \"ours\": {\n"
       "      \"args\": [\n        \"serve\"\n      ],\n      \"command\": \"/x\"\n    }\n  }\n}\n",
       std::nullopt, {0, "\n    // none yet\n  "}},
      {"numbers beyond a double's range", "{\n  \"big\": 1e400,\n  \"small\": [-2E+999, 1e-400]\n}\n",
       "{\n  \"big\": 1e400,\n  \"small\": [-2E+999, 1e-400],\n  \"mcpServers\": {\n    \"ours\": {\n"
       "      \"args\": [\n        \"serve\"\n      ],\n      \"command\": \"/x\"\n    }\n  }\n}\n",
       std::nullopt, {1, std::nullopt}},
      {"an earlier entry over several lines",
       "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  },\n  \"ui\": 1\n}\n",
       "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    },\n    \"ours\": {\n      \"args\": [\n"
       "        \"serve\"\n      ],\n      \"command\": \"/x\"\n    }\n  },\n  \"ui\": 1\n}\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    JsonAddition added;
    const std::string once = connected(c.before, kValue, &added);
    EXPECT_EQ(once, c.afterConnect);
    EXPECT_EQ(added, c.added);
    JsonAddition again;
    const std::string twice = connected(once, {{"command", "/y"}, {"args", {"serve"}}}, &again);
    EXPECT_EQ(twice, replacedX(c.afterConnect));
    EXPECT_EQ(again, JsonAddition{});
    EXPECT_EQ(jsonMember(twice, kPath, kFile), json({{"command", "/y"}, {"args", {"serve"}}}));
    EXPECT_EQ(jsonWithoutMember(twice, kPath, kFile, added), c.afterDisconnect.value_or(c.before));
  }
}

// What the member came with goes only while it holds nothing else; without knowing what came with
// it, the objects stay, emptied.
TEST(ClientConfigJsonEditTest, ObjectsMadeForTheMemberGoWithIt) {
  static constexpr std::string_view kNested[] = {"agent", "servers"};
  const JsonMemberPath nested{kNested, "ours"};
  const std::string before = "{\n  \"theme\": \"dark\"\n}\n";
  JsonAddition added;
  const std::string connectedText = jsonWithMember(before, nested, {{"a", 1}}, {}, kFile, &added);
  EXPECT_EQ(added, (JsonAddition{2, std::nullopt}));
  const JsonAddition notBlanks{0, std::string("/* gone */")};
  const struct {
    const char* label;
    std::string text;
    JsonAddition added;
    std::string expected;
  } cases[] = {
      {"both objects made for it", connectedText, added, before},
      {"without knowing what came with it", connectedText, {},
       "{\n  \"theme\": \"dark\",\n  \"agent\": {\n    \"servers\": {}\n  }\n}\n"},
      {"something else put into the outer one",
       "{\n  \"theme\": \"dark\",\n  \"agent\": {\"model\": \"m\", \"servers\": {\"ours\": {\"a\": 1}}}\n}\n", added,
       "{\n  \"theme\": \"dark\",\n  \"agent\": {\"model\": \"m\"}\n}\n"},
      {"another server put beside ours", "{\"agent\": {\"servers\": {\"b\": {}, \"ours\": {}}}}", added,
       "{\"agent\": {\"servers\": {\"b\": {}}}}"},
      {"blanks to give back that are not blanks", "{\"agent\": {\"servers\": {\"ours\": {}}}}", notBlanks,
       "{\"agent\": {\"servers\": {}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(jsonWithoutMember(c.text, nested, kFile, c.added), c.expected);
  }
}

TEST(ClientConfigJsonEditTest, NewFilesAndDeeperContainers) {
  static constexpr std::string_view kNested[] = {"agent", "servers"};
  const JsonMemberPath nested{kNested, "ours"};
  const nlohmann::ordered_json schema = {{"$schema", "https://example.com/config.json"}};
  EXPECT_EQ(jsonWithMember(" \n", nested, {{"a", 1}}, schema, kFile),
            "{\n  \"$schema\": \"https://example.com/config.json\",\n  \"agent\": {\n    \"servers\": {\n"
            "      \"ours\": {\n        \"a\": 1\n      }\n    }\n  }\n}\n");
  EXPECT_EQ(jsonWithMember("{\n  \"agent\": {\"model\": \"m\"}\n}\n", nested, {{"a", 1}}, schema, kFile),
            "{\n  \"agent\": {\"model\": \"m\", \"servers\": {\"ours\": {\"a\": 1}}}\n}\n");
  EXPECT_EQ(jsonMember("", nested, kFile), std::nullopt);
  EXPECT_EQ(jsonMember("{\"agent\": {}}", nested, kFile), std::nullopt);
  EXPECT_EQ(jsonWithoutMember("{\"agent\": {}}", nested, kFile), "{\"agent\": {}}");
  // A key spelt with escapes is the same key.
  EXPECT_EQ(jsonMember(R"({"ag\u0065nt": {"servers": {"ours": {"a": 2}}}})", nested, kFile), json({{"a", 2}}));
}

// Numbers in our member as nlohmann::json reads them; beyond a double's range, as infinities.
TEST(ClientConfigJsonEditTest, ReadsNumbersOfAnySize) {
  const struct {
    std::string number;
    json expected;
  } cases[] = {
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-2E+999", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"12345678901234567890", 12345678901234567890u},
      {"-12", -12},
      {"0.5", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = "{\"mcpServers\": {\"ours\": {\"n\": " + c.number + ", \"m\": [" + c.number + "]}}}";
    EXPECT_EQ(jsonMember(text, kPath, kFile), json({{"n", c.expected}, {"m", {c.expected}}}));
  }
}

TEST(ClientConfigJsonEditTest, RefusesWhatItCannotEditWithoutLoss) {
  const auto unchanged = [](const std::string& why, const std::string& advice) {
    return "other:The file \"" + kFile + "\" " + why + ", so it was left unchanged; " + advice + ".";
  };
  const std::string invalid = "repair it, or add the entry by hand";
  const struct {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a key twice", "{\"mcpServers\": {}, \"a\": 1, \"a\": 2}",
       unchanged("has the key \"a\" twice in one object, and clients differ in which of the two they read",
                 "remove one of them")},
      {"a key twice deep inside, spelt differently", "{\"x\": [{\"b\": 1, \"\\u0062\": 2}]}",
       unchanged("has the key \"b\" twice in one object, and clients differ in which of the two they read",
                 "remove one of them")},
      {"an array at the top", "[1, 2]\n",
       unchanged("does not hold a JSON object", "repair it, or move it away to start a new one")},
      {"a container that is not an object", "{\"mcpServers\": []}",
       unchanged("has a \"mcpServers\" member that is not an object", "repair it")},
      {"our entry not an object", "{\"mcpServers\": {\"ours\": \"x\"}}",
       unchanged("has an entry \"ours\" that is not an object", "repair it")},
      {"a comment never closed", "{\n  \"a\": 1 /* open", unchanged("is not valid JSON (line 2, column 10)", invalid)},
      {"a leading zero", "{\"a\": 01}", unchanged("is not valid JSON (line 1, column 8)", invalid)},
      {"two commas", "{\"a\": 1,,}", unchanged("is not valid JSON (line 1, column 9)", invalid)},
      {"a comma alone", "{,}", unchanged("is not valid JSON (line 1, column 2)", invalid)},
      {"not UTF-8", "{\"a\": \"\xff\"}", unchanged("is not valid JSON (line 1, column 8)", invalid)},
      {"a control character in a string", "{\"a\": \"\t\"}", unchanged("is not valid JSON (line 1, column 8)", invalid)},
      {"text after the object", "{} {}", unchanged("is not valid JSON (line 1, column 4)", invalid)},
      {"only a comment", "// nothing yet\n", unchanged("is not valid JSON (line 2, column 1)", invalid)},
      {"a // comment ended by a carriage return alone", "{\"a\": 1 // mine\r, \"mcpServers\": {}\n}",
       unchanged("has a // comment ended by a carriage return alone (line 1, column 16), and clients differ in "
                 "where such a comment ends",
                 "end that line with a line feed")},
      {"nested 300 levels deep", "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}",
       unchanged("nests its values more than 256 levels deep", "add the entry by hand")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(thrownBy([&] { connected(c.text); }), c.expected);
    EXPECT_EQ(thrownBy([&] { jsonWithoutMember(c.text, kPath, kFile); }), c.expected);
    EXPECT_EQ(thrownBy([&] { jsonMember(c.text, kPath, kFile); }), c.expected);
  }
}

// The edit is made, but what it made does not read back as the member asked for: refused, and the
// caller keeps the text it had.
TEST(ClientConfigJsonEditTest, RefusesAnEditThatDoesNotReadBack) {
  json deep = json::array();
  for (int i = 0; i < 300; ++i) deep = json::array({deep});
  const struct {
    const char* label;
    std::string text;
    json value;
  } cases[] = {
      {"a value nested deeper than a file may be, in place of an earlier one",
       "{\"mcpServers\": {\"ours\": {}}}", {{"args", deep}}},
      {"a value nested deeper than a file may be, in a new container", "{}", {{"args", deep}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(thrownBy([&] { connected(c.text, c.value); }),
              "other:The file \"" + kFile +
                  "\" could not be edited without changing other settings, so it was left unchanged; add the "
                  "entry by hand.");
  }
}

}  // namespace
}  // namespace vocora::access
