// One access decision as the audit log records it, and its line in an audit day file.
//
// The line is one compact JSON object: keys in ascending order, "/" not escaped, absent optional
// fields left out, occurredAt in the text form "yyyy-MM-ddTHH:mm:ss.SSSZ". Plain values and pure
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocora {

struct VocoraMCPAuditEvent {
  std::string clientId;  // as the client presented it; not necessarily a valid identifier
  std::string tool;      // "server_start", "list_transcript_apps" or "query_transcripts"
  double occurredAt = 0;  // seconds relative to 2001-01-01T00:00:00Z
  std::string result;    // "allowed", "denied" or "error"
  std::optional<std::int64_t> returnedRecordCount;
  std::optional<std::string> startedAtOrAfter;  // the query's bounds as the client sent them
  std::optional<std::string> endedAtBefore;
  std::optional<std::int64_t> bundleIdentifierCount;
  std::optional<std::string> reasonCode;  // the error code of a refusal or failure
  std::optional<std::string> text;        // the query's search text as the client sent it

  friend bool operator==(const VocoraMCPAuditEvent&, const VocoraMCPAuditEvent&) = default;
};

// The event's line, without line end. Text that is not UTF-8 (a client identifier taken from the
// environment may hold any bytes) is written with U+FFFD in place of each ill-formed sequence, so
// that the decision is still recorded. Throws VocoraMCPAuthorizationError::encodingFailed if the
// encoded bytes are not UTF-8.
std::string auditLine(const VocoraMCPAuditEvent& event);

// Lines longer than this many bytes are not read as events: the audit summary counts them as
// damaged without holding them in memory whole.
inline constexpr std::size_t kMaxAuditLineBytes = 1 << 20;

// The event of one line; absent or null optional keys give absent values. Answers nullopt when the
// line is not such an object or one of clientId, tool, occurredAt and result is missing or of the
// wrong type.
std::optional<VocoraMCPAuditEvent> parseAuditLine(std::string_view line);

}  // namespace vocora
