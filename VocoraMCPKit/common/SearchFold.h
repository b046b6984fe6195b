// The search form of text: what a text search compares, so that letter case, accents, width and
// other compatibility variants, canonically equivalent spellings and the kind and number of blanks
// stop mattering. "CAFÉ", "cafe", "Café" and "ｃａｆｅ" have one search form, and "Straße" has the
// form of "strasse".
//
// The search form of a text is, in this order: (1) its NFKD form; (2) full Unicode case folding
// (CaseFolding.txt statuses C and F); (3) NFKD again; (4) every code point of U+0300–U+036F,
// U+1AB0–U+1AFF, U+1DC0–U+1DFF, U+20D0–U+20FF and U+FE20–U+FE2F removed (the combining
// diacritical marks; the marks of other scripts stay); (5) NFC; (6) every run of White_Space
// characters replaced by one U+0020, and none left at either end. Each ill-formed UTF-8 sequence
// counts as U+FFFD.
//
// Text that folds to itself in most places (ASCII, Chinese, Japanese) is folded mostly by copying:
// the text is cut where no step can reach across, and each piece's form comes from a table of the
// code points met so far, or, for a letter with marks, from a small cache of the thread's own.
// Safe from any thread; the table is shared and filled as code points are first met.
#pragma once

#include <string>
#include <string_view>

namespace vocora::text {

// The search form of UTF-8 text.
std::string searchFold(std::string_view utf8);

// Appends the search form of `utf8` to `out`.
void appendSearchFold(std::string_view utf8, std::string& out);

// Writes `ascii` (ASCII text) to `out` with its capital letters made small: the search form of
// ASCII text without blanks, and the form that a search of terms without blanks may compare
// against, since blanks never take part in such a match.
void lowerAscii(std::string_view ascii, char* out) noexcept;

// True when the search form of `ascii` (ASCII text) differs from its letters lowered in more than
// a blank at either end: it holds a control character or two spaces side by side.
bool foldsBlanks(std::string_view ascii) noexcept;

// The search form made by running ICU's transformation of each step over the whole text: slow,
// and the definition that searchFold must agree with.
std::string searchFoldStepByStep(std::string_view utf8);

}  // namespace vocora::text
