// The text filter of a transcript query: the terms a client's search text names, and the test of a
// transcript against them.
//
// A search text is read from start to end. A double quote (U+0022, U+201C or U+201D) opens a phrase
// that runs to the next double quote, or to the end of the text; a phrase is one term. Outside
// phrases, terms are separated by runs of White_Space characters, and a double quote ends the term
// before it. Terms are kept in their search form (SearchFold.h); a term whose search form is empty
// is dropped. A transcript matches when its search form contains the search form of every term as
// a run of code points, wherever it lies: so Chinese and Japanese terms need no spaces around them.
//
// Threads: a TranscriptSearch keeps a buffer for the transcript it folds, so one object serves one
// thread at a time; copies are independent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocora {

// The terms of `text` in their search form, in the order they appear; empty when none remains.
std::vector<std::string> searchTermsOf(std::string_view text);

class TranscriptSearch {
 public:
  // `terms` in their search form, none empty (as searchTermsOf gives them).
  explicit TranscriptSearch(std::vector<std::string> terms);

  // True when the search form of `transcript` (UTF-8) contains every term.
  bool matches(std::string_view transcript);

 private:
  std::vector<std::string> terms_;  // the longest first: the rarer, so a miss is found sooner
  bool termsHoldBlanks_ = false;
  std::string folded_;
};

}  // namespace vocora
