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

// What lowerIfAscii found.
enum class AsciiLowering {
  notAscii,    // a byte from 0x80 up: what was written is of no use
  exact,       // the search form is what was written, but for a blank at either end
  blanksFold,  // a control character or two spaces side by side: the blanks fold as well
};

// Writes `text` (text.size() bytes) to `out` with its capital letters made small, as far as it is
// ASCII, in one pass. For terms without blanks the lowered text serves as the search form whatever
// its blanks, since blanks take no part in such a match.
AsciiLowering lowerIfAscii(std::string_view text, char* out) noexcept;

// The search form made by running ICU's transformation of each step over the whole text: slow,
// and the definition that searchFold must agree with.
std::string searchFoldStepByStep(std::string_view utf8);

}  // namespace vocora::text
