#include "VocoraMCPKit/history/TranscriptSearch.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VocoraMCPKit/common/SearchFold.h"
#include "VocoraMCPKit/common/Text.h"

namespace vocora {
namespace {

bool isDoubleQuote(UChar32 c) noexcept { return c == 0x22 || c == 0x201C || c == 0x201D; }

}  // namespace

std::vector<std::string> searchTermsOf(std::string_view text) {
  std::vector<std::string> terms;
  auto take = [&terms](std::string_view raw) {
    if (raw.empty()) return;
    std::string term = text::searchFold(raw);
    if (!term.empty()) terms.push_back(std::move(term));
  };
  bool inPhrase = false;
  std::size_t termStart = 0;
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    const auto at = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, size, c);
    const auto next = static_cast<std::size_t>(i);
    if (isDoubleQuote(c)) {
      take(text.substr(termStart, at - termStart));
      inPhrase = !inPhrase;
      termStart = next;
    } else if (!inPhrase && c >= 0 && u_isUWhiteSpace(c)) {
      take(text.substr(termStart, at - termStart));
      termStart = next;
    }
  }
  take(text.substr(termStart));
  return terms;
}

TranscriptSearch::TranscriptSearch(std::vector<std::string> terms) : terms_(std::move(terms)) {
  std::stable_sort(terms_.begin(), terms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  termsHoldBlanks_ = std::any_of(terms_.begin(), terms_.end(),
                                 [](const std::string& term) { return term.find(' ') != std::string::npos; });
}

bool TranscriptSearch::matches(std::string_view transcript) {
  // The buffer only grows, so that lowering a text writes its bytes once.
  if (folded_.size() < transcript.size()) folded_.resize(transcript.size());
  std::size_t length = transcript.size();
  const text::AsciiLowering lowered = text::lowerIfAscii(transcript, folded_.data());
  if (lowered == text::AsciiLowering::notAscii || (termsHoldBlanks_ && lowered == text::AsciiLowering::blanksFold)) {
    folded_.clear();
    text::appendSearchFold(transcript, folded_);
    length = folded_.size();
  }
  for (const std::string& term : terms_) {
    if (::memmem(folded_.data(), length, term.data(), term.size()) == nullptr) return false;
  }
  return true;
}

}  // namespace vocora
