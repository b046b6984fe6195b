// The text filter of a transcript query: how a search text becomes terms, and which records a
// search finds.
#include "VocoraMCPKit/history/TranscriptSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/TempDir.h"

namespace vocora {
namespace {

using nlohmann::json;
using Terms = std::vector<std::string>;

TEST(SearchTerms, ReadsWordsAndPhrasesFromStartToEnd) {
  struct Case {
    const char* text;
    Terms terms;
  } cases[] = {
      {"quarterly report", {"quarterly", "report"}},
      {"  Quarterly\t\nREPORT  ", {"quarterly", "report"}},
      {"\"quarterly report\" draft", {"quarterly report", "draft"}},
      {"\u201Cquarterly   report\u201D", {"quarterly report"}},
      {"\u201Dreversed quotes\u201C too", {"reversed quotes", "too"}},
      {"\"an open phrase runs to the end", {"an open phrase runs to the end"}},
      {"before\"inside\"after", {"before", "inside", "after"}},
      {"a\u3000b\u00A0c", {"a", "b", "c"}},
      {"\"\" \" \" x", {"x"}},
      {"\u0301 word", {"word"}},
      {"", {}},
      {"\"\"\"\"", {}},
      {" \t\u2028 ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(searchTermsOf(c.text), c.terms);
  }
}

// Records of two applications; each case names the records its search must find.
class TextSearchQueryTest : public ::testing::Test {
 protected:
  TextSearchQueryTest() {
    const char* texts[] = {
        /* 1 */ "Send the Quarterly Report to Anna before Friday.",
        /* 2 */ "The report was quarterly, not monthly.",
        /* 3 */ "Meet at the caf\u00E9 on Stra\u00DFe 5.",
        /* 4 */ "CAFE\u0301 NOIR, written decomposed",
        /* 5 */ "\uFF43\uFF41\uFF46\uFF45 in full width",
        /* 6 */ "\u8BF7\u628A\u5B63\u5EA6\u62A5\u544A\u53D1\u7ED9\u6211\u3002",
        /* 7 */ "\u4F1A\u8B70\u306F\u30AB\u30D5\u30A7\u3067\u3057\u307E\u3057\u3087\u3046",
        /* 8 */ "Great job \U0001F44D\U0001F3FD see you",
        /* 9 */ "strasse without the sharp s",
        /* 10 */ "quarterly\n\nreport split over lines",
    };
    json records = json::array();
    for (int n = 1; n <= 10; ++n) {
      records.push_back(testing::makeRecord("Notes", "2024-05-01", n, 736'000'000 + n, "com.example.notes", texts[n - 1]));
    }
    testing::writeDayFile(root(), "Notes", "2024-05-01", testing::makeDayFile("Notes", "2024-05-01", records));
    // An application whose name and identifier hold a word that no transcript has.
    testing::writeDayFile(root(), "Budget", "2024-05-01",
                          testing::makeDayFile("Budget", "2024-05-01",
                                               json::array({testing::makeRecord("Budget", "2024-05-01", 11, 736'000'011,
                                                                                "com.example.budget", "nothing here")}),
                                               "com.example.budget"));
  }

  std::filesystem::path root() const { return dir_ / "Transcripts"; }

  // The numbers of the records a search finds, oldest first.
  std::vector<int> found(const std::string& text) const {
    VocoraMCPTranscriptQuery q;
    q.text = text;
    q.order = VocoraMCPTranscriptOrder::ascending;
    std::vector<int> numbers;
    for (const VocoraMCPTranscriptRecord& r : VocoraMCPHistoryStore(root()).query(q).records) {
      numbers.push_back(std::stoi(r.id.substr(24), nullptr, 16));
    }
    return numbers;
  }

  testing::TempDir dir_;
};

TEST_F(TextSearchQueryTest, FindsTheRecordsThatHoldEveryTerm) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> records;
  } cases[] = {
      {"letter case", "QUARTERLY", {1, 2, 10}},
      {"two terms in either order", "report quarterly", {1, 2, 10}},
      {"a phrase needs its words together and in order", "\"quarterly report\"", {1, 10}},
      {"the phrase's words apart", "\"report quarterly\"", {}},
      {"a phrase and a word", "\"quarterly report\" anna", {1}},
      {"accents ignored both ways", "cafe", {3, 4, 5}},
      {"an accented term finds plain text", "CAF\u00C9", {3, 4, 5}},
      {"a decomposed term", "cafe\u0301", {3, 4, 5}},
      {"full-width term", "\uFF23\uFF21\uFF26\uFF25", {3, 4, 5}},
      {"sharp s and ss", "strasse", {3, 9}},
      {"sharp s in the term", "stra\u00DFe", {3, 9}},
      {"part of a word", "arter", {1, 2, 10}},
      {"a term only in the application's name", "budget", {}},
      {"a term only in the bundle identifier", "example", {}},
      {"Chinese, inside the text", "\u5B63\u5EA6\u62A5\u544A", {6}},
      {"Japanese katakana, inside the text", "\u30AB\u30D5\u30A7", {7}},
      {"Japanese, half width", "\uFF76\uFF8C\uFF6A", {7}},
      {"emoji", "\U0001F44D\U0001F3FD", {8}},
      {"emoji without its skin tone", "\U0001F44D", {8}},
      {"one term missing", "quarterly nowhere", {}},
      {"a blank in a phrase matches a line break", "\"QUARTERLY REPORT split\"", {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.text), c.records);
  }
}

TEST_F(TextSearchQueryTest, RefusesTextsOfNoTermOrOverFiveHundredCharacters) {
  // 500 user-perceived characters, each a letter and a mark, are taken; one more is not.
  std::string fiveHundred;
  for (int i = 0; i < 500; ++i) fiveHundred += "e\u0301";
  EXPECT_EQ(found(fiveHundred), std::vector<int>{});
  struct Case {
    const char* name;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"only quotes", "\"\"\u201C\u201D"},
      {"only blanks", " \t\u3000\n"},
      {"blanks in quotes", "\" \" \"\t\""},
      {"only marks that fold away", "\u0301\u0308"},
      {"501 characters", fiveHundred + "e"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      found(c.text);
      ADD_FAILURE() << "expected invalidText";
    } catch (const VocoraMCPHistoryError& e) {
      EXPECT_EQ(e, VocoraMCPHistoryError(VocoraMCPHistoryError::invalidText));
    }
  }
}

}  // namespace
}  // namespace vocora
