// The kit's few bridges to ICU's C API: UTF-8 to and from UTF-16, ICU's normalizers, and its
// transformations that write into a caller's buffer. For the text rules of Text.h and
// SearchFold.h only; not part of the kit's interface.
//
// Only ICU's C API is used: it is the stable interface that every ICU release offers, the system's
// own ICU on macOS included. Every function is safe from any thread; the normalizers are ICU's own
// shared instances.
#pragma once

#include <unicode/unorm2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vocora::text::icu {

// ICU's NFC, NFD and NFKD instances. Throw std::runtime_error when ICU cannot provide one.
const UNormalizer2* nfc();
const UNormalizer2* nfd();
const UNormalizer2* nfkd();

// `size` as ICU's length type; throws std::length_error beyond it.
std::int32_t length32(std::size_t size);

// UTF-16 of UTF-8 text; an ill-formed sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view utf8);
// Appends the UTF-8 of UTF-16 text to `out`; an unpaired surrogate becomes U+FFFD.
void appendUtf8(std::u16string_view utf16, std::string& out);
std::string toUtf8(std::u16string_view utf16);

// Throws the std::runtime_error of a failed ICU transformation.
[[noreturn]] void throwTransformationFailed();

// Runs one of ICU's transformations that write into a buffer of a given capacity, calling
// transform(out, capacity, status) and answering its result; grows the buffer once when the first
// guess was too small. Throws std::runtime_error when the transformation fails.
template <typename Transform>
std::u16string transformed(std::size_t sizeGuess, Transform&& transform) {
  std::u16string out(sizeGuess + 16, u'\0');
  for (int attempt = 0;; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = transform(out.data(), length32(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) throwTransformationFailed();
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// `source` normalized by `normalizer`.
std::u16string normalized(const UNormalizer2* normalizer, std::u16string_view source);

// `source` with full Unicode case folding (CaseFolding.txt statuses C and F, no Turkic mappings).
std::u16string foldedCase(std::u16string_view source);


}  // namespace vocora::text::icu
