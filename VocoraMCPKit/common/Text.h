// Unicode text rules shared by the kit.
//
// Lengths count user-perceived characters (extended grapheme clusters); texts compared for equality
// are compared as canonically equivalent strings (their NFC forms). All functions take UTF-8 and are
// safe to call from any thread: the ICU objects they need are created once per thread, on first use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vocora::text {

// True when every byte is below 0x80.
bool isAscii(std::string_view s) noexcept;

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool isValidUtf8(std::string_view s) noexcept;

// Copy of `s` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string replaceInvalidUtf8(std::string_view s);

// Number of code points of valid UTF-8 text.
std::size_t codePointCount(std::string_view utf8) noexcept;

// Number of extended grapheme clusters (UAX #29) of UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// True when `utf8` has at most `limit` grapheme clusters. Settles the question with the cheap bounds
// bytes >= code points >= clusters first and segments the text only when they cannot decide.
bool graphemeCountAtMost(std::string_view utf8, std::size_t limit);

// The NFC form of UTF-8 text.
std::string nfc(std::string_view utf8);

// Canonical equivalence: equal bytes, or equal NFC forms. ASCII texts that differ are never
// normalized.
bool canonicallyEqual(std::string_view a, std::string_view b);

// `s` without leading and trailing white space and line breaks: Unicode general category Z,
// U+0009 to U+000D and U+0085.
std::string_view trimWhitespaceAndNewlines(std::string_view s) noexcept;

// True when two texts are equal once letter case and diacritics are ignored, with no locale:
// "Codex", "codex" and "CODEX" are equal, and so are "Café" and "cafe".
bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

// True when every code point is a letter, mark or number (general categories L, M, N) or one of
// ".", "-", "_". Ill-formed UTF-8 answers false.
bool isLetterMarkNumberOrNameSign(std::string_view s) noexcept;

// True when `s` matches ^\d{4}-\d{2}-\d{2}$ over its whole length, where \d is any Unicode decimal
// digit (general category Nd). Ill-formed UTF-8 answers false.
bool isDateKey(std::string_view s) noexcept;

}  // namespace vocora::text
