#include "VocoraMCPKit/common/IcuText.h"

#include <unicode/ustring.h>

#include <stdexcept>

namespace vocora::text::icu {
namespace {

template <typename Getter>
const UNormalizer2* instance(Getter getter, const char* failure) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = getter(&status);
  if (U_FAILURE(status)) throw std::runtime_error(failure);
  return n;
}

}  // namespace

const UNormalizer2* nfc() { return instance(unorm2_getNFCInstance, "ICU NFC normalizer unavailable"); }
const UNormalizer2* nfd() { return instance(unorm2_getNFDInstance, "ICU NFD normalizer unavailable"); }
const UNormalizer2* nfkd() { return instance(unorm2_getNFKDInstance, "ICU NFKD normalizer unavailable"); }

std::int32_t length32(std::size_t size) {
  if (size > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long for ICU");
  return static_cast<std::int32_t>(size);
}

void throwTransformationFailed() { throw std::runtime_error("ICU transformation failed"); }

std::u16string toUtf16(std::string_view utf8) {
  // No UTF-8 sequence takes fewer bytes than its UTF-16 form takes units.
  std::u16string out(utf8.size(), u'\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length32(out.size()), &length, utf8.data(), length32(utf8.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU conversion failed");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void appendUtf8(std::u16string_view utf16, std::string& out) {
  // At most three bytes a unit: a surrogate pair's four bytes come from two units.
  const std::size_t start = out.size();
  out.resize(start + 3 * utf16.size());
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + start, length32(3 * utf16.size()), &length, utf16.data(),
                     length32(utf16.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU conversion failed");
  out.resize(start + static_cast<std::size_t>(length));
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  appendUtf8(utf16, out);
  return out;
}

std::u16string normalized(const UNormalizer2* normalizer, std::u16string_view source) {
  return transformed(source.size(), [&](char16_t* out, std::int32_t capacity, UErrorCode* status) {
    return unorm2_normalize(normalizer, source.data(), length32(source.size()), out, capacity, status);
  });
}

std::u16string foldedCase(std::u16string_view source) {
  return transformed(source.size(), [&](char16_t* out, std::int32_t capacity, UErrorCode* status) {
    return u_strFoldCase(out, capacity, source.data(), length32(source.size()), U_FOLD_CASE_DEFAULT, status);
  });
}

}  // namespace vocora::text::icu
