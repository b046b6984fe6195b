// The text search over arbitrary bytes. The input up to its first line feed is a search text, the
// rest a transcript. The fold, which cuts text into pieces and folds each alone, must agree with
// the folding steps run over the whole text; and a transcript matches exactly when the whole-text
// fold of it contains every term.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VocoraMCPKit/common/SearchFold.h"
#include "VocoraMCPKit/history/TranscriptSearch.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  require(vocora::text::searchFold(input) == vocora::text::searchFoldStepByStep(input));

  const std::size_t feed = input.find('\n');
  const std::string_view text = input.substr(0, feed);
  const std::string_view transcript = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);
  const std::vector<std::string> terms = vocora::searchTermsOf(text);
  const std::string folded = vocora::text::searchFoldStepByStep(transcript);
  bool expected = true;
  for (const std::string& term : terms) {
    require(!term.empty());
    expected = expected && folded.find(term) != std::string::npos;
  }
  vocora::TranscriptSearch search(terms);
  require(search.matches(transcript) == expected);
  return 0;
}
