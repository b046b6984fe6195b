#include "VocoraMCPKit/common/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace vocora::text {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A family emoji: four people joined by zero-width joiners, 7 code points, 25 bytes, 1 character.
constexpr std::string_view kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

TEST(GraphemeCount, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"e\u0301", 1},                       // e + combining acute
      {"\u4F60\u597D", 2},                  // two ideographs, 6 bytes
      {std::string(kFamily), 1},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},  // two flags
      {"\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(graphemeCount(c.text), c.expected);
  }
}

TEST(GraphemeCount, BoundsAgreeWithSegmentationAtTheLimit) {
  const std::string eightThousandFamilies = repeat(kFamily, 8000);
  EXPECT_TRUE(graphemeCountAtMost(eightThousandFamilies, 8000));
  EXPECT_FALSE(graphemeCountAtMost(eightThousandFamilies + "a", 8000));
  EXPECT_TRUE(graphemeCountAtMost(repeat("\u4F60", 8000), 8000));  // 24,000 bytes, 8,000 characters
  EXPECT_FALSE(graphemeCountAtMost(repeat("\u4F60", 8001), 8000));
  EXPECT_TRUE(graphemeCountAtMost(repeat("a", 200), 200));
  EXPECT_FALSE(graphemeCountAtMost(repeat("a", 201), 200));
}

// Code points of texts of every length up to a few words, with characters of one to four bytes
// starting at every place, against a count one byte at a time.
TEST(CodePointCount, CountsLeadBytesAtEveryAlignment) {
  const std::string_view pieces[] = {"a", "\u00E9", "\u4F60", "\U0001F468", "\x80", "\xFF"};
  std::string text;
  for (std::size_t n = 0; text.size() < 70; ++n) {
    std::size_t expected = 0;
    for (unsigned char c : text) expected += (c & 0xC0) != 0x80;
    ASSERT_EQ(codePointCount(text), expected) << text.size() << " bytes";
    text += pieces[(n * 7 + n / 3) % std::size(pieces)];
  }
}

TEST(CanonicallyEqual, ComparesNfcForms) {
  EXPECT_TRUE(canonicallyEqual("caf\u00E9", "cafe\u0301"));
  EXPECT_TRUE(canonicallyEqual("Notes", "Notes"));
  EXPECT_FALSE(canonicallyEqual("Notes", "notes"));
  EXPECT_FALSE(canonicallyEqual("caf\u00E9", "cafe"));
  EXPECT_EQ(nfc("cafe\u0301"), "caf\u00E9");
  EXPECT_EQ(nfc("caf\u00E9"), "caf\u00E9");
  // A composition exclusion: NFC takes U+0958 apart, so the text doubles in length.
  std::string excluded, decomposed;
  for (int i = 0; i < 20; ++i) excluded += "\u0958", decomposed += "\u0915\u093C";
  EXPECT_EQ(nfc(excluded), decomposed);
}

TEST(Trim, RemovesWhiteSpaceAndLineBreaksAtTheEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Codex  ", "Codex"},
      {"\n\r\u0085\u2028\u3000Codex\u00A0\u2029", "Codex"},
      {" \n ", ""},
      {"\tCodex\t", "Codex"},
      {" \t\n\v\f ", ""},
      {"Co dex", "Co dex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimWhitespaceAndNewlines(c.in), c.out);
  }
}

TEST(EqualIgnoringCaseAndDiacritics, FoldsCaseAndMarks) {
  EXPECT_TRUE(equalIgnoringCaseAndDiacritics("Codex", "CODEX"));
  EXPECT_TRUE(equalIgnoringCaseAndDiacritics("Caf\u00E9", "cafe"));
  EXPECT_TRUE(equalIgnoringCaseAndDiacritics("\u00C5ngstr\u00F6m", "angstrom"));
  EXPECT_FALSE(equalIgnoringCaseAndDiacritics("Codex", "Codex2"));
  // Case folding lengthens "ß" to "ss".
  std::string sharp, doubled;
  for (int i = 0; i < 20; ++i) sharp += "\u00DF", doubled += "SS";
  EXPECT_TRUE(equalIgnoringCaseAndDiacritics(sharp, doubled));
}

TEST(RootEntryNames, AcceptLettersMarksNumbersAndThreeSigns) {
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Notes.App-2_x", true}, {"\u5FAE\u4FE1", true}, {"Cafe\u0301", true}, {"\u0662\u0663", true},
      {"Notes App", false},    {"Notes+", false},      {"a/b", false},       {"\xFF", false},
      {"emoji\U0001F600", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isLetterMarkNumberOrNameSign(c.name), c.accepted);
  }
}

TEST(DateKey, MatchesAnyDecimalDigits) {
  struct Case {
    std::string key;
    bool matches;
  } cases[] = {
      {"2024-05-01", true},
      {"2024-13-45", true},                                           // no calendar check
      {"\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0661", true},  // Arabic-Indic digits
      {"\uFF12\uFF10\uFF12\uFF14-05-01", true},                      // full-width digits
      {"2024-5-1", false},  {"2024-05-011", false}, {"2024_05_01", false}, {"", false},
      {"2024-05-01 ", false}, {"\u00B2024-05-01", false},  // superscript two is No, not Nd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(isDateKey(c.key), c.matches);
  }
}

TEST(Utf8, ReplacesEachIllFormedSubpart) {
  EXPECT_EQ(replaceInvalidUtf8("ok"), "ok");
  EXPECT_EQ(replaceInvalidUtf8("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(replaceInvalidUtf8("\xE4\xBD"), "\uFFFD");  // a truncated sequence is one subpart
  EXPECT_EQ(replaceInvalidUtf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
  EXPECT_TRUE(isValidUtf8("\u4F60"));
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));
}

// The validator and ICU's decoder (which replaceInvalidUtf8 uses) agree on every boundary: the
// ends of each sequence length, overlong forms, surrogates, beyond U+10FFFF, truncation, and
// sequences at every offset of a text long enough for many bytes to be checked at once.
TEST(Utf8, ValidatesAsTheDecoderDecodes) {
  const char* pieces[] = {"a", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                          "\xF4\x8F\xBF\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80",
                          "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",
                          "\x80", "\xE4\xBD", "\xF0\x9F\x8E"};
  for (const char* piece : pieces) {
    for (std::size_t offset = 0; offset < 70; offset += 23) {
      for (const std::string& text : {std::string(offset, 'x') + piece, std::string(offset, 'x') + piece + "tail"}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(isValidUtf8(text), replaceInvalidUtf8(text) == text);
      }
    }
  }
}

}  // namespace
}  // namespace vocora::text
