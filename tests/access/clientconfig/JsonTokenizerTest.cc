// What the read-back compares: two texts hold the same when only their layout, comments, trailing
// commas and escapes differ, and differ at any change of kind, key, order, string or number text.
#include "VocoraMCPAccess/clientconfig/JsonTokenizer.h"

#include <gtest/gtest.h>

#include <string>

namespace vocora::access {
namespace {

const std::string kFile = "/home/u/settings.json";

TEST(ClientConfigJsonTokenizerTest, SameJsonComparesWhatTheTextHolds) {
  const struct {
    const char* label;
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"layout, comments and trailing commas", "{\"a\": [1, {\"b\": null}], \"c\": \"x\"}",
       "\xEF\xBB\xBF// mine\r\n{\r\n\t\"a\" : [ 1 , { \"b\":null, } , ] ,\r\n\t\"c\": \"x\" /* kept */,\r\n}\r\n",
       true},
      {"escapes of the same text", R"({"\u0061": "\u00e8\/\ud83d\ude00"})",
       "{\"a\": \"\xC3\xA8/\xF0\x9F\x98\x80\"}", true},
      {"numbers beyond a double's range, spelt alike", "[1e400, -2E+999]", "[ 1e400 , -2E+999 ]", true},
      {"a number spelt otherwise", "[1e400]", "[1E400]", false},
      {"the same value spelt otherwise", "[1.0]", "[1]", false},
      {"keys in another order", "{\"a\": 1, \"b\": 2}", "{\"b\": 2, \"a\": 1}", false},
      {"another key", "{\"a\": 1}", "{\"b\": 1}", false},
      {"a member more", "{\"a\": 1}", "{\"a\": 1, \"b\": 1}", false},
      {"an element more", "[1]", "[1, 1]", false},
      {"a string for a number", "[\"1\"]", "[1]", false},
      {"another literal", "[null]", "[false]", false},
      {"an array for an object", "{\"a\": []}", "{\"a\": {}}", false},
      {"another string", "[\"a\"]", "[\"b\"]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sameJson(readJson(c.a, kFile), readJson(c.b, kFile)), c.same);
    EXPECT_TRUE(sameJson(readJson(c.b, kFile), readJson(c.b, kFile)));
  }
}

}  // namespace
}  // namespace vocora::access
