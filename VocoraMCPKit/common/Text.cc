#include "VocoraMCPKit/common/Text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vocora::text {
namespace {

const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalizer unavailable");
  return *n;
}

icu::BreakIterator& graphemeIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  if (!iterator) {
    UErrorCode status = U_ZERO_ERROR;
    iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) throw std::runtime_error("ICU break iterator unavailable");
  }
  return *iterator;
}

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
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFD normalizer unavailable");
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(),
                                                                   static_cast<std::int32_t>(utf8.size()))),
                     status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  icu::UnicodeString stripped;
  for (std::int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  stripped.foldCase();
  icu::UnicodeString composed = nfcNormalizer().normalize(stripped, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  return std::u16string(reinterpret_cast<const char16_t*>(composed.getBuffer()),
                        static_cast<std::size_t>(composed.length()));
}

}  // namespace

bool isAscii(std::string_view s) noexcept {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view s) noexcept {
  if (isAscii(s)) return true;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(s.size());) {
    if (nextCodePoint(s, i) < 0) return false;
  }
  return true;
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
  icu::BreakIterator& it = graphemeIterator();
  it.setText(&ut, status);
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    it.first();
    while (it.next() != icu::BreakIterator::DONE) ++count;
  }
  // Detach the iterator from the caller's bytes before they go away.
  it.setText(icu::UnicodeString());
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
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(utf8.size()));
  nfcNormalizer().normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())),
                                sink, nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  return out;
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
