#include "VocoraMCPKit/common/SearchFold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vocora::text {
namespace {

TEST(SearchFold, FoldsCaseAccentsWidthAndBlanks) {
  struct Case {
    const char* name;
    std::string text;
    std::string folded;
  } cases[] = {
      {"ASCII letter case", "Quarterly REPORT", "quarterly report"},
      {"accent, composed", "CAF\u00C9", "cafe"},
      {"accent, decomposed", "Cafe\u0301", "cafe"},
      {"full width", "\uFF43\uFF41\uFF46\uFF45", "cafe"},
      {"sharp s folds to two letters", "Stra\u00DFe", "strasse"},
      {"capital sharp s", "STRA\u1E9EE", "strasse"},
      {"ligature", "\uFB03ce", "ffice"},
      {"dotted capital I loses its dot", "\u0130stanbul", "istanbul"},
      {"final sigma", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},
      {"blanks of every kind, at the ends too", " \t a\u00A0\u00A0b\u3000\n c\u2028", "a b c"},
      {"a compatibility form with a blank in it", "a\u00A8b", "a b"},
      {"Chinese stays, full-width comma narrows", "\u4F60\u597D\uFF0C\u4E16\u754C", "\u4F60\u597D,\u4E16\u754C"},
      {"Japanese voiced kana stay composed", "\u304C\u30AC", "\u304C\u30AC"},
      {"half-width katakana widen and compose", "\uFF76\uFF9E", "\u30AC"},
      {"Hangul syllables stay", "\uD55C\uAD6D\uC5B4", "\uD55C\uAD6D\uC5B4"},
      {"marks of other scripts stay", "\u0915\u093C", "\u0915\u093C"},
      {"emoji with skin tone and joiner", "\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469", "\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469"},
      {"a lone combining mark", "\u0301", ""},
      {"ill-formed UTF-8", "a\xFF" "b", "a\uFFFD" "b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchFold(c.text), c.folded);
    EXPECT_EQ(searchFoldStepByStep(c.text), c.folded);
  }
}

// The fold cuts text into pieces and folds each alone; whatever the text, that must give what the
// steps give over the whole text. Texts drawn from code points where the steps interact: marks
// that reorder and compose, jamo, kana with voicing marks, compatibility forms, blanks.
TEST(SearchFold, AgreesWithTheStepsOverTheWholeText) {
  const std::vector<std::string> pieces = {
      "a", "E", " ", "\t", "\u00A0", "\u3000", "\u0301", "\u0327", "\u0323", "\u031B", "\u0345", "\u034F",
      "\u0344", "\u1AB0", "\u1DC0", "\u20DD", "\uFE20", "\u0308", "\u00E9", "\u1E9E", "\u00DF", "\u0130", "\u03A3",
      "\u0399", "\u1100", "\u1161", "\u11A8", "\uAC00", "\u304B", "\u3099", "\u309A", "\uFF76", "\uFF9E", "\u0915",
      "\u093C", "\u0928", "\u0B47", "\u0B3E", "\u0BC6", "\u0BBE", "\uFB03", "\u00A8", "\u2474", "\u3300", "\uFDFA",
      "\u4F60", "\uFF0C", "\U0001F44D", "\U0001F3FD", "\u200D", "\u05B4", "\u0591", "\u0E33", "\u0F73", "\u1E0B",
      "\u0149", "\u01C4", "\u2126", "\u212B", "\u0385", "\u1FEE", "\xFF", "\xE2\x82"};
  std::mt19937 random(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(1, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
    ASSERT_EQ(searchFold(text), searchFoldStepByStep(text)) << ::testing::PrintToString(text);
  }
}

// ASCII lowered in one pass: exact when the search form is the lowered text but for a blank at
// either end, else the blanks fold too; anything from 0x80 up is not ASCII.
TEST(SearchFold, LowersAsciiAndTellsWhenBlanksFold) {
  const char alphabet[] = {'a', 'Z', ' ', ' ', '\t', '\n', '\x01', '.', '7', 'q', 'Q'};
  std::mt19937 random(1218);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1), length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
    SCOPED_TRACE(::testing::PrintToString(text));
    std::string lowered(text.size(), '\0');
    const AsciiLowering result = lowerIfAscii(text, lowered.data());
    ASSERT_NE(result, AsciiLowering::notAscii);
    for (std::size_t i = 0; i < text.size(); ++i) {
      ASSERT_EQ(lowered[i], text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i]);
    }
    const bool doubleSpace = text.find("  ") != std::string::npos;
    const bool control = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    ASSERT_EQ(result == AsciiLowering::blanksFold, doubleSpace || control);
    if (result == AsciiLowering::exact) {
      const std::size_t first = lowered.find_first_not_of(' ');
      const std::string trimmed = first == std::string::npos ? "" : lowered.substr(first, lowered.find_last_not_of(' ') - first + 1);
      ASSERT_EQ(searchFold(text), trimmed);
    }
    if (!text.empty()) {
      text[text.size() / 2] = '\xC3';
      ASSERT_EQ(lowerIfAscii(text, lowered.data()), AsciiLowering::notAscii);
    }
  }
}

}  // namespace
}  // namespace vocora::text
