#include "VocoraMCPKit/history/Cursor.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "VocoraMCPKit/common/Base64.h"
#include "VocoraMCPKit/common/Errors.h"

namespace vocora {
namespace {

constexpr std::size_t kMaxCursorLength = 2048;

// The shortest decimal text that reads back to exactly `value`. A negative zero keeps a fraction so
// that a reader does not take it for the integer 0.
std::string exactNumberText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (value == 0 && std::signbit(value)) text = "-0.0";
  return text;
}

[[noreturn]] void invalidCursor() { throw VocoraMCPHistoryError(VocoraMCPHistoryError::invalidCursor); }

}  // namespace

std::string encodeCursor(const CursorPayload& payload) {
  std::string json = "{\"v\":" + std::to_string(payload.v) + ",\"endedAt\":" + exactNumberText(payload.endedAt) +
                     ",\"id\":\"" + payload.id.upperText() + "\",\"order\":\"" +
                     std::string(toString(payload.order)) + "\"}";
  return base64::encodeUrlUnpadded(json);
}

CursorPayload decodeCursor(std::string_view text, VocoraMCPTranscriptOrder effectiveOrder) {
  if (text.size() > kMaxCursorLength) invalidCursor();
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  const std::optional<std::string> bytes = base64::decodeStrict(standard);
  if (!bytes) invalidCursor();

  const nlohmann::json json = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) invalidCursor();
  const auto v = json.find("v");
  const auto endedAt = json.find("endedAt");
  const auto id = json.find("id");
  const auto order = json.find("order");
  if (v == json.end() || endedAt == json.end() || id == json.end() || order == json.end()) invalidCursor();
  if (!v->is_number_integer() || !endedAt->is_number() || !id->is_string() || !order->is_string()) {
    invalidCursor();
  }
  CursorPayload payload;
  const std::optional<Uuid> uuid = Uuid::parse(id->get_ref<const std::string&>());
  const std::optional<VocoraMCPTranscriptOrder> cursorOrder =
      transcriptOrderNamed(order->get_ref<const std::string&>());
  if (!uuid || !cursorOrder) invalidCursor();
  if (v->is_number_unsigned() ? v->get<std::uint64_t>() != 1 : v->get<std::int64_t>() != 1) invalidCursor();
  payload.v = 1;
  payload.endedAt = endedAt->get<double>();
  payload.id = *uuid;
  payload.order = *cursorOrder;
  if (payload.order != effectiveOrder) {
    throw VocoraMCPHistoryError(VocoraMCPHistoryError::cursorOrderMismatch);
  }
  return payload;
}

}  // namespace vocora
