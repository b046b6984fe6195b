// The opaque cursor handed to clients: base64url (no padding) of a small JSON payload that holds
// the sort key of a page's last record and the order the page was produced in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"

namespace vocora {

struct CursorPayload {
  std::int64_t v = 1;
  double endedAt = 0;
  Uuid id;
  VocoraMCPTranscriptOrder order = VocoraMCPTranscriptOrder::descending;
};

// The longest text encodeCursor gives: a payload of at most 107 bytes (an endedAt of 24 characters,
// the order "descending") in base64url.
inline constexpr std::size_t kMaxEncodedCursorLength = 143;

// Compact JSON {"v":1,"endedAt":...,"id":"...","order":"..."} in base64url without padding, at most
// kMaxEncodedCursorLength characters. `endedAt` is written as the shortest decimal text that reads
// back to the same double.
std::string encodeCursor(const CursorPayload& payload);

// The payload of a cursor text; padded standard base64 is accepted too. Throws
// VocoraMCPHistoryError::invalidCursor when the text is longer than 2048 characters, is not strict
// base64, does not hold a payload object (keys v, endedAt, id, order with their types; unknown keys
// ignored) or has a version other than 1; throws cursorOrderMismatch when its order differs from
// `effectiveOrder`.
CursorPayload decodeCursor(std::string_view text, VocoraMCPTranscriptOrder effectiveOrder);

}  // namespace vocora
