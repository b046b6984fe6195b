// The cursor decoder over arbitrary text, in both orders. A cursor that decodes must encode again to
// a cursor that decodes to the same payload; every failure must be one of the two cursor errors.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/Cursor.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto order : {vocora::VocoraMCPTranscriptOrder::ascending, vocora::VocoraMCPTranscriptOrder::descending}) {
    vocora::CursorPayload payload;
    try {
      payload = vocora::decodeCursor(text, order);
    } catch (const vocora::VocoraMCPHistoryError& error) {
      require(error.value() == vocora::VocoraMCPHistoryError::invalidCursor ||
              error.value() == vocora::VocoraMCPHistoryError::cursorOrderMismatch);
      continue;
    }
    require(payload.v == 1 && payload.order == order);
    const vocora::CursorPayload again = vocora::decodeCursor(vocora::encodeCursor(payload), order);
    require(std::bit_cast<std::uint64_t>(again.endedAt) == std::bit_cast<std::uint64_t>(payload.endedAt));
    require(again.id == payload.id && again.order == payload.order);
  }
  return 0;
}
