#include "VocoraMCPKit/common/SearchFold.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "VocoraMCPKit/common/IcuText.h"
#include "VocoraMCPKit/common/Text.h"

namespace vocora::text {
namespace {

bool isRemovedMark(UChar32 c) noexcept {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool isAsciiBlank(unsigned char b) noexcept { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

char asciiFolded(unsigned char b) noexcept {
  return static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
}

// Steps 1 to 5, in UTF-16.
std::u16string foldedAndComposed(std::u16string_view text) {
  const std::u16string decomposed = icu::normalized(icu::nfkd(), icu::foldedCase(icu::normalized(icu::nfkd(), text)));
  std::u16string kept;
  kept.reserve(decomposed.size());
  const std::int32_t size = icu::length32(decomposed.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c;
    U16_NEXT(decomposed.data(), i, size, c);
    if (!isRemovedMark(c)) kept.append(decomposed, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return icu::normalized(icu::nfc(), kept);
}

// --- The table of code points ----------------------------------------------------------------
//
// One 64-bit entry per code point, 0 until the code point is first met. An entry says whether
// the code point is a cut (a place before which no step reaches back: the text before it and the
// text from it on fold apart) and holds its form after steps 1 to 5: inline when it takes at most
// seven bytes, else in the thread's own map of long forms. Entries are written once, whole, by
// whichever thread meets the code point first; a race writes the same value twice.

constexpr std::uint64_t kComputed = 1ull << 63;
constexpr std::uint64_t kCut = 1ull << 62;
constexpr std::uint64_t kLong = 1ull << 61;
constexpr std::uint64_t kHasBlank = 1ull << 60;  // the form holds White_Space
constexpr std::uint64_t kInert = 1ull << 59;     // a cut whose form is itself
constexpr int kLengthShift = 56;                 // three bits: the inline form's length
constexpr std::size_t kInlineBytes = 7;

constexpr std::size_t kPlaneSize = 0x10000;
constexpr std::size_t kPlanes = 17;
std::atomic<std::uint64_t*> gPlanes[kPlanes];

std::uint64_t* planeOf(UChar32 c) {
  std::atomic<std::uint64_t*>& slot = gPlanes[static_cast<std::size_t>(c) >> 16];
  std::uint64_t* plane = slot.load(std::memory_order_acquire);
  if (plane != nullptr) return plane;
  // calloc: the pages of a plane cost memory only once a code point on them is met.
  auto* fresh = static_cast<std::uint64_t*>(std::calloc(kPlaneSize, sizeof(std::uint64_t)));
  if (fresh == nullptr) throw std::bad_alloc();
  if (slot.compare_exchange_strong(plane, fresh, std::memory_order_acq_rel)) return fresh;
  std::free(fresh);
  return plane;
}

// Whether every step leaves `c` as it is and no step reaches across it either way.
bool isInert(UChar32 c) {
  return unorm2_isInert(icu::nfkd(), c) && unorm2_isInert(icu::nfc(), c) &&
         !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED) && !isRemovedMark(c) && !u_isUWhiteSpace(c);
}

UChar32 firstCodePoint(std::u16string_view s) {
  UChar32 c;
  std::int32_t i = 0;
  U16_NEXT(s.data(), i, icu::length32(s.size()), c);
  return c;
}

struct CodePointFold {
  bool cut = false;
  std::string form;  // after steps 1 to 5
};

CodePointFold foldOfCodePoint(UChar32 c) {
  CodePointFold fold;
  if (isInert(c)) {
    fold.cut = true;
    char bytes[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    fold.form.assign(bytes, static_cast<std::size_t>(length));
    return fold;
  }
  std::u16string single;
  if (U_IS_BMP(c)) {
    single.push_back(static_cast<char16_t>(c));
  } else {
    single.push_back(static_cast<char16_t>(U16_LEAD(c)));
    single.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
  const std::u16string decomposed = icu::normalized(icu::nfkd(), single);
  const std::u16string caseFolded = icu::foldedCase(decomposed);
  const std::u16string result = foldedAndComposed(single);
  icu::appendUtf8(result, fold.form);
  // Steps 1 and 3 start afresh before it when its first code point, and that of its case folding,
  // is a boundary of NFKD; step 5 does when the first code point left after step 4 is a boundary
  // of NFC. Steps 2, 4 and 6 go code point by code point.
  if (unorm2_hasBoundaryBefore(icu::nfkd(), c) && !caseFolded.empty() &&
      unorm2_hasBoundaryBefore(icu::nfkd(), firstCodePoint(caseFolded))) {
    const std::u16string again = icu::normalized(icu::nfkd(), caseFolded);
    const std::int32_t size = icu::length32(again.size());
    for (std::int32_t i = 0; i < size;) {
      UChar32 k;
      U16_NEXT(again.data(), i, size, k);
      if (isRemovedMark(k)) continue;
      fold.cut = unorm2_hasBoundaryBefore(icu::nfc(), k);
      break;
    }
  }
  return fold;
}

// Decodes the code point at s[i], advancing i; an ill-formed sequence answers U+FFFD.
UChar32 nextCodePoint(std::string_view s, std::int32_t& i) noexcept {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
  return c < 0 ? 0xFFFD : c;
}

bool holdsBlank(std::string_view utf8) {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(utf8.size());) {
    const UChar32 c = nextCodePoint(utf8, i);
    if (u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::unordered_map<UChar32, std::string>& longForms() {
  thread_local std::unordered_map<UChar32, std::string> forms;
  return forms;
}

// One bit per code point of the Basic Multilingual Plane, set once its entry is known to be inert:
// 8 KiB that stay in the nearest cache, where the entries of the ideographs of a Chinese text would
// not.
std::atomic<std::uint64_t> gInertInPlane0[kPlaneSize / 64];

bool knownInert(UChar32 c) noexcept {
  return c >= 0 && c < static_cast<UChar32>(kPlaneSize) &&
         ((gInertInPlane0[static_cast<std::size_t>(c) >> 6].load(std::memory_order_relaxed) >> (c & 63)) & 1) != 0;
}

// The entry of `c`, filled in when `c` is first met.
std::uint64_t computedEntryOf(UChar32 c) {
  std::uint64_t* plane = planeOf(c);
  std::atomic_ref<std::uint64_t> slot(plane[static_cast<std::size_t>(c) & (kPlaneSize - 1)]);
  std::uint64_t entry = slot.load(std::memory_order_relaxed);
  if (entry != 0) return entry;
  const CodePointFold fold = foldOfCodePoint(c);
  entry = kComputed | (fold.cut ? kCut : 0) | (holdsBlank(fold.form) ? kHasBlank : 0) | (isInert(c) ? kInert : 0);
  if (fold.form.size() > kInlineBytes) {
    entry |= kLong;
  } else {
    entry |= static_cast<std::uint64_t>(fold.form.size()) << kLengthShift;
    for (std::size_t i = 0; i < fold.form.size(); ++i) {
      entry |= static_cast<std::uint64_t>(static_cast<unsigned char>(fold.form[i])) << (8 * i);
    }
  }
  // The entry is its own data: a reader needs nothing else written before it.
  slot.store(entry, std::memory_order_relaxed);
  if ((entry & kInert) != 0 && c < static_cast<UChar32>(kPlaneSize)) {
    gInertInPlane0[static_cast<std::size_t>(c) >> 6].fetch_or(1ull << (c & 63), std::memory_order_relaxed);
  }
  return entry;
}

inline std::uint64_t entryOf(UChar32 c) {
  std::uint64_t* plane = gPlanes[static_cast<std::size_t>(c) >> 16].load(std::memory_order_acquire);
  if (plane != nullptr) {
    const std::uint64_t entry =
        std::atomic_ref<std::uint64_t>(plane[static_cast<std::size_t>(c) & (kPlaneSize - 1)]).load(std::memory_order_relaxed);
    if (entry != 0) return entry;
  }
  return computedEntryOf(c);
}

// The form of a code point whose entry is `entry`, valid until the thread's next call.
std::string_view formOf(UChar32 c, const std::uint64_t& entry) {
  if ((entry & kLong) != 0) {
    std::unordered_map<UChar32, std::string>& forms = longForms();
    auto found = forms.find(c);
    if (found == forms.end()) found = forms.emplace(c, foldOfCodePoint(c).form).first;
    return found->second;
  }
  // The inline bytes sit at the bottom of the entry, first byte lowest.
  thread_local char bytes[kInlineBytes];
  const auto length = static_cast<std::size_t>((entry >> kLengthShift) & 7);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((entry >> (8 * i)) & 0xFF);
  return {bytes, length};
}

// The forms after steps 1 to 5 of pieces of several code points (a letter and its marks), by
// their bytes. Kept per thread, and emptied when it grows large, since the pieces of one text are
// mostly those of the last.
constexpr std::size_t kMaxCachedPieces = 8192;

std::string_view formOfPiece(std::string_view piece) {
  thread_local std::unordered_map<std::string, std::string> cache;
  if (const auto found = cache.find(std::string(piece)); found != cache.end()) return found->second;
  if (cache.size() >= kMaxCachedPieces) cache.clear();
  std::string form = icu::toUtf8(foldedAndComposed(icu::toUtf16(piece)));
  return cache.emplace(std::string(piece), std::move(form)).first->second;
}

// Step 6 as the forms of the pieces come in: a run of blanks waits for the next other character
// and becomes one space before it, unless nothing came before.
class BlankFolder {
 public:
  explicit BlankFolder(std::string& out) : out_(out) {}

  // Call before appending characters that are not blanks to the output.
  void beforeText() {
    if (blankWaiting_ && wrote_) out_ += ' ';
    blankWaiting_ = false;
    wrote_ = true;
  }

  void blank() noexcept { blankWaiting_ = true; }

  void ascii(unsigned char b) {
    if (isAsciiBlank(b)) {
      blankWaiting_ = true;
      return;
    }
    beforeText();
    out_ += asciiFolded(b);
  }

  // A form (after step 5) known to hold no blank.
  void plain(std::string_view form) {
    if (form.empty()) return;
    beforeText();
    out_ += form;
  }

  void any(std::string_view form) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(form.size());) {
      const std::int32_t start = i;
      if (u_isUWhiteSpace(nextCodePoint(form, i))) {
        blankWaiting_ = true;
      } else {
        beforeText();
        out_.append(form, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      }
    }
  }

 private:
  std::string& out_;
  bool blankWaiting_ = false;
  bool wrote_ = false;
};

// ASCII text: letters lowered, blanks folded.
void foldAscii(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* o = out.data() + start;
  bool blankWaiting = false;
  bool wrote = false;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (isAsciiBlank(b)) {
      blankWaiting = true;
      continue;
    }
    if (blankWaiting && wrote) *o++ = ' ';
    blankWaiting = false;
    wrote = true;
    *o++ = asciiFolded(b);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

}  // namespace

AsciiLowering lowerIfAscii(std::string_view text, char* out) noexcept {
  // Eight bytes at a time. For bytes below 0x80, adding 0x3F sets a byte's top bit exactly when it
  // is 'A' or above, adding 0x25 when it is above 'Z', and no sum carries into the next byte; a
  // capital then gets 0x20, its top bit shifted down. Blanks fold when a byte is below 0x20 (the
  // controls, line breaks and tabs among them) or two spaces stand side by side, within a word or
  // across two.
  constexpr std::uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080, kLows = 0x7F7F7F7F7F7F7F7F;
  bool blanksFold = false;
  bool lastWasSpace = false;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((w & kTops) != 0) return AsciiLowering::notAscii;
    if (!blanksFold) {
      const std::uint64_t x = w ^ (0x20 * kOnes);
      const std::uint64_t spaces = ~(((x & kLows) + kLows) | x | kLows);  // the top bit of each space
      blanksFold = ((w - 0x20 * kOnes) & ~w & kTops) != 0 || (spaces & (spaces >> 8)) != 0 ||
                   (lastWasSpace && (spaces & 0x80) != 0);
      lastWasSpace = (spaces >> 63) != 0;
    }
    const std::uint64_t capitals = (w + 0x3F * kOnes) & ~(w + 0x25 * kOnes) & kTops;
    w |= capitals >> 2;
    std::memcpy(out + i, &w, 8);
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) return AsciiLowering::notAscii;
    blanksFold = blanksFold || b < 0x20 || (b == ' ' && lastWasSpace);
    lastWasSpace = b == ' ';
    out[i] = asciiFolded(b);
  }
  return blanksFold ? AsciiLowering::blanksFold : AsciiLowering::exact;
}

void appendSearchFold(std::string_view text, std::string& out) {
  if (isAscii(text)) {
    foldAscii(text, out);
    return;
  }

  // The text is cut before every code point that is a cut. A piece of one code point takes its
  // form from the table, a longer one (a letter with marks) is folded whole; pieces whose form is
  // their own bytes are copied a run at a time: the bytes from `runStart` to the piece being read
  // wait until a piece of another form comes.
  BlankFolder blanks(out);
  std::size_t runStart = 0;
  std::size_t pieceStart = 0;
  std::size_t pieceCodePoints = 0;
  bool pieceVerbatim = false;
  UChar32 pieceFirst = 0;
  std::uint64_t pieceEntry = 0;
  // The piece from pieceStart to `end` is whole.
  auto endPiece = [&](std::size_t end) {
    if (pieceCodePoints == 0 || (pieceCodePoints == 1 && pieceVerbatim)) return;
    if (pieceStart > runStart) {
      blanks.beforeText();
      out.append(text, runStart, pieceStart - runStart);
    }
    runStart = end;
    if (pieceCodePoints > 1) {
      blanks.any(formOfPiece(text.substr(pieceStart, end - pieceStart)));
    } else if (pieceFirst < 0x80) {
      blanks.ascii(static_cast<unsigned char>(pieceFirst));
    } else if ((pieceEntry & kHasBlank) != 0) {
      blanks.any(formOf(pieceFirst, pieceEntry));
    } else {
      blanks.plain(formOf(pieceFirst, pieceEntry));
    }
  };
  out.reserve(out.size() + text.size());
  const std::int32_t size = icu::length32(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::int32_t next = 0; next < size;) {
    if (pieceCodePoints == 1 && pieceVerbatim) {
      // Within a run of pieces that are their own form, skip what is plainly more of them: ASCII
      // that is neither a capital nor a blank, and three-byte code points known to be inert (with a
      // lead byte that needs no check for overlong forms or surrogates).
      while (next < size) {
        const std::uint8_t b = bytes[next];
        if (b < 0x80) {
          if (isAsciiBlank(b) || (b >= 'A' && b <= 'Z')) break;
          pieceStart = static_cast<std::size_t>(next++);
          continue;
        }
        if (b < 0xE1 || b == 0xED || b > 0xEF || next + 2 >= size || (bytes[next + 1] & 0xC0) != 0x80 ||
            (bytes[next + 2] & 0xC0) != 0x80) {
          break;
        }
        const UChar32 k = ((b & 0x0F) << 12) | ((bytes[next + 1] & 0x3F) << 6) | (bytes[next + 2] & 0x3F);
        if (!knownInert(k)) break;
        pieceStart = static_cast<std::size_t>(next);
        next += 3;
      }
      if (next >= size) break;
    }
    const auto start = static_cast<std::size_t>(next);
    UChar32 c = bytes[start];
    std::uint64_t entry;
    bool verbatim;
    if (c < 0x80) {
      ++next;
      entry = kCut;  // every ASCII character is a cut
      verbatim = !isAsciiBlank(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'Z');
    } else {
      U8_NEXT(bytes, next, size, c);
      if (knownInert(c)) {
        entry = kCut | kInert;
        verbatim = true;
      } else if (c >= 0) {
        entry = entryOf(c);
        verbatim = (entry & kInert) != 0;
      } else {
        c = 0xFFFD;  // in place of the ill-formed bytes, never copied as they are
        entry = entryOf(c);
        verbatim = false;
      }
    }
    if (verbatim && pieceCodePoints == 1 && pieceVerbatim) {
      pieceStart = start;  // the run of pieces that are their own form goes on
      continue;
    }
    if ((entry & kCut) != 0 || pieceCodePoints == 0) {
      endPiece(start);
      pieceStart = start;
      pieceCodePoints = 1;
      pieceVerbatim = verbatim;
      pieceFirst = c;
      pieceEntry = entry;
    } else {
      ++pieceCodePoints;
    }
  }
  endPiece(text.size());
  // What waits: verbatim pieces up to the end.
  if (text.size() > runStart) {
    blanks.beforeText();
    out.append(text, runStart, text.size() - runStart);
  }
}

std::string searchFold(std::string_view text) {
  std::string out;
  appendSearchFold(text, out);
  return out;
}

std::string searchFoldStepByStep(std::string_view text) {
  const std::string composed = icu::toUtf8(foldedAndComposed(icu::toUtf16(text)));
  std::string out;
  BlankFolder blanks(out);
  blanks.any(composed);
  return out;
}

}  // namespace vocora::text
