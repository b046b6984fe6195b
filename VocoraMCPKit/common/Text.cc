#include "VocoraMCPKit/common/Text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <simdjson.h>

#include "VocoraMCPKit/common/IcuText.h"

namespace vocora::text {
namespace {

UBreakIterator* graphemeIterator() {
  thread_local std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(nullptr, &ubrk_close);
  if (!iterator) {
    UErrorCode status = U_ZERO_ERROR;
    iterator.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status) || !iterator) throw std::runtime_error("ICU break iterator unavailable");
  }
  return iterator.get();
}

using icu::length32;
using icu::normalized;
using icu::toUtf16;
using icu::toUtf8;

const UNormalizer2* nfcNormalizer() { return icu::nfc(); }
const UNormalizer2* nfdNormalizer() { return icu::nfd(); }

// Decodes the code point at s[i], advancing i; a negative result marks ill-formed input.
UChar32 nextCodePoint(std::string_view s, std::int32_t& i) noexcept {
  UChar32 c;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  U8_NEXT(bytes, i, static_cast<std::int32_t>(s.size()), c);
  return c;
}

bool isTrimmed(UChar32 c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

bool isDecimalDigit(UChar32 c) noexcept { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// NFD, without nonspacing marks, case folded: the key under which case and diacritics vanish.
std::u16string foldKey(std::string_view utf8) {
  const std::u16string decomposed = normalized(nfdNormalizer(), toUtf16(utf8));
  std::u16string stripped;
  stripped.reserve(decomposed.size());
  const auto size = static_cast<std::int32_t>(decomposed.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c;
    U16_NEXT(decomposed.data(), i, size, c);
    if (u_charType(c) != U_NON_SPACING_MARK) {
      stripped.append(decomposed, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return normalized(nfcNormalizer(), icu::foldedCase(stripped));
}

}  // namespace

bool isAscii(std::string_view s) noexcept {
  // Eight bytes at a time, four words a round: one test of the top bits per 32 bytes.
  constexpr std::uint64_t kTopBits = 0x8080808080808080;
  const char* p = s.data();
  std::size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & kTopBits) != 0) return false;
  }
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if ((w & kTopBits) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view s) noexcept {
  if (isAscii(s)) return true;
  // simdjson's validator, which checks many bytes at a time with the best instructions this
  // processor has, applies the same rules as ICU's decoder.
  return simdjson::validate_utf8(s.data(), s.size());
}

std::string replaceInvalidUtf8(std::string_view s) {
  if (isAscii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(s.size());) {
    std::int32_t start = i;
    if (nextCodePoint(s, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::size_t codePointCount(std::string_view utf8) noexcept {
  // Every byte but a continuation byte (10xxxxxx) starts a code point. Eight bytes at a time: a
  // continuation byte has its top bit set and the bit below it clear.
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, utf8.data() + i, 8);
    // One bit per continuation byte, at the byte's bottom; the multiply sums them into the top byte.
    const std::uint64_t marks = (word & ~(word << 1) & 0x8080808080808080) >> 7;
    continuations += static_cast<std::size_t>((marks * 0x0101010101010101) >> 56);
  }
  for (; i < utf8.size(); ++i) continuations += (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;
  return utf8.size() - continuations;
}

std::size_t graphemeCount(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
  UBreakIterator* it = graphemeIterator();
  ubrk_setUText(it, &ut, &status);
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    ubrk_first(it);
    while (ubrk_next(it) != UBRK_DONE) ++count;
  }
  // Detach the iterator from the caller's bytes before they go away.
  static constexpr UChar kEmpty[1] = {0};
  UErrorCode detached = U_ZERO_ERROR;
  ubrk_setText(it, kEmpty, 0, &detached);
  utext_close(&ut);
  if (U_FAILURE(status)) throw std::runtime_error("ICU segmentation failed");
  return count;
}

bool graphemeCountAtMost(std::string_view utf8, std::size_t limit) {
  if (utf8.size() <= limit) return true;
  if (codePointCount(utf8) <= limit) return true;
  return graphemeCount(utf8) <= limit;
}

std::string nfc(std::string_view utf8) {
  const std::u16string source = toUtf16(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t normalPrefix =
      unorm2_spanQuickCheckYes(nfcNormalizer(), source.data(), length32(source.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  // Most text is in NFC already, and then its bytes are the answer.
  if (static_cast<std::size_t>(normalPrefix) == source.size() && isValidUtf8(utf8)) return std::string(utf8);
  return toUtf8(normalized(nfcNormalizer(), source));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  return nfc(a) == nfc(b);
}

std::string_view trimWhitespaceAndNewlines(std::string_view s) noexcept {
  std::int32_t begin = 0;
  const auto size = static_cast<std::int32_t>(s.size());
  while (begin < size) {
    std::int32_t next = begin;
    UChar32 c = nextCodePoint(s, next);
    if (c < 0 || !isTrimmed(c)) break;
    begin = next;
  }
  std::int32_t end = size;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    U8_PREV(bytes, begin, previous, c);
#pragma GCC diagnostic pop
    if (c < 0 || !isTrimmed(c)) break;
    end = previous;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return foldKey(a) == foldKey(b);
}

bool isLetterMarkNumberOrNameSign(std::string_view s) noexcept {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(s.size());) {
    UChar32 c = nextCodePoint(s, i);
    if (c < 0) return false;
    if (c == '.' || c == '-' || c == '_') continue;
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
  }
  return true;
}

bool isDateKey(std::string_view s) noexcept {
  // Digit runs of 4, 2 and 2, separated by single hyphens, nothing else.
  static constexpr int kRuns[] = {4, 2, 2};
  std::int32_t i = 0;
  const auto size = static_cast<std::int32_t>(s.size());
  for (int run = 0; run < 3; ++run) {
    if (run > 0) {
      if (i >= size || s[static_cast<std::size_t>(i)] != '-') return false;
      ++i;
    }
    for (int d = 0; d < kRuns[run]; ++d) {
      if (i >= size) return false;
      UChar32 c = nextCodePoint(s, i);
      if (c < 0 || !isDecimalDigit(c)) return false;
    }
  }
  return i == size;
}

}  // namespace vocora::text
