// What the agents did, read back from the audit log: per credential, how many decisions were
// allowed, denied and failed in a window of time, how many transcript records were released, and
// which tools were used, and what they searched the transcripts for.
//
// Called by `vocora-mcp-access audit` and, through the C interface, by the host application. The
// summary reads the audit day files of the access root read-only and never changes a file: the
// access root and its `audit` folder are opened without following a symbolic link at their place,
// and each day file whose UTC date can hold events of the window is opened relative to the folder,
// never through a link, and streamed a block at a time, so memory grows with the number of
// credentials and of distinct search texts in the window, not with the length of the log. A line
// that is not an audit event is counted and skipped. Display names and states come from
// access.json, read afterwards, as the authorization store reads it.
//
// Threads and processes: the functions hold no state; one summary reads its day files on several
// threads at once and joins them before it returns. Helpers may append to the log meanwhile: a
// line they are still writing when it is read counts as damaged, and events appended after a
// file was read are not in the summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/audit/VocoraMCPAuditEvent.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Uuid.h"

namespace vocora {

// Instants are seconds relative to 2001-01-01T00:00:00Z. Both ends belong to the window.
struct VocoraMCPAuditWindow {
  double from = 0;
  double to = 0;

  // The window from `since` to `until`, at the instant `now`:
  //  - since: a duration back from now, a whole number followed by h, d or w ("36h", "7d", "2w");
  //    a local date "yyyy-MM-dd", meaning its first instant in the process's time zone; or an
  //    RFC 3339 date-time with an offset ("2025-03-01T08:00:00Z"). Absent: "7d".
  //  - until: a local date, meaning up to the end of that day, or an RFC 3339 date-time.
  //    Absent: now.
  // Both ends are kept within the years 0001 to 9999, the only ones an audit line can hold. Throws VocoraMCPAuditWindowError for text of none of these forms (invalidSince, invalidUntil)
  // and for a window whose start lies after its end (emptyWindow).
  static VocoraMCPAuditWindow parse(std::optional<std::string_view> since, std::optional<std::string_view> until,
                                    double now);
};

// Text for a window's end that VocoraMCPAuditWindow::parse does not take.
class VocoraMCPAuditWindowError : public std::exception {
 public:
  enum Case : std::uint8_t { invalidSince, invalidUntil, emptyWindow };

  explicit VocoraMCPAuditWindowError(Case c) noexcept : case_(c) {}
  Case value() const noexcept { return case_; }
  const char* what() const noexcept override;
  // The forms the end takes, or why the window is empty, in one sentence naming the end by its
  // parameter (since, until).
  const char* description() const noexcept;
  friend bool operator==(const VocoraMCPAuditWindowError& a, const VocoraMCPAuditWindowError& b) noexcept {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

// A credential's state as access.json has it now; discarded when access.json no longer holds the
// credential, though it was allowed in the window.
enum class VocoraMCPCredentialState : std::uint8_t { active, revoked, discarded };

// "active", "revoked" or "discarded".
std::string_view credentialStateName(VocoraMCPCredentialState state) noexcept;

// The query_transcripts calls of one credential that searched for one text, exactly as the client
// sent it.
struct VocoraMCPAuditSearch {
  std::string text;
  std::int64_t calls = 0;  // whatever their result
  double firstAt = 0;
  double lastAt = 0;
  std::int64_t recordsReturned = 0;  // by the allowed ones

  friend bool operator==(const VocoraMCPAuditSearch&, const VocoraMCPAuditSearch&) = default;
};

// The events of one credential in the window. Counts saturate at the largest 64-bit integer.
struct VocoraMCPAuditClientSummary {
  Uuid clientId;
  std::optional<std::string> displayName;  // from access.json; absent for a discarded credential
  VocoraMCPCredentialState state = VocoraMCPCredentialState::active;
  double firstAt = 0;  // the earliest and the latest event
  double lastAt = 0;
  std::int64_t allowed = 0;  // events by result, every tool and server starts included
  std::int64_t denied = 0;
  std::int64_t error = 0;
  // Transcript records that allowed query_transcripts calls released.
  std::int64_t recordsReturned = 0;
  // Transcript records that allowed list_transcript_apps calls counted without releasing them.
  std::int64_t recordsSummarised = 0;
  std::map<std::string, std::int64_t> tools;  // events by `tool`, "server_start" included
  // What its query_transcripts calls searched for, first searched first (equal ones by text).
  std::vector<VocoraMCPAuditSearch> searches;

  // The query_transcripts calls that searched, the sum of the searches' calls.
  std::int64_t searchCalls() const noexcept;

  friend bool operator==(const VocoraMCPAuditClientSummary&, const VocoraMCPAuditClientSummary&) = default;
};

struct VocoraMCPAuditSummary {
  VocoraMCPAuditWindow window;
  // Latest activity first; equal ones by identifier.
  std::vector<VocoraMCPAuditClientSummary> clients;
  // Events in the window whose client identifier names no known credential: neither one in
  // access.json nor one with an allowed event in the window (refused starts with an unknown or
  // malformed identifier, for example).
  std::int64_t unknownClientEvents = 0;
  // Lines of the day files read that are not audit events: not a JSON object of the event's keys
  // and types, a result other than "allowed", "denied" and "error", a negative count, a line longer
  // than kMaxAuditLineBytes, or a last line still without its line feed that does not parse.
  std::int64_t skippedLines = 0;
};

// Reads the audit log of `accessRoot` and summarises the events of `window`; with `client`, only
// that credential's events (and, if it is not a known credential, they count as unknown). Events
// are matched to credentials by identifier, letter case ignored. A missing access root or audit
// folder is an empty log. Creates and changes nothing. Throws VocoraMCPAuditEntryError, the errors
// of reading access.json (VocoraMCPAuthorizationStore::listAuthorizations), std::system_error of
// open, read or fstat, and std::bad_alloc.
VocoraMCPAuditSummary summarizeAuditLog(const std::filesystem::path& accessRoot, const VocoraMCPAuditWindow& window,
                                        const std::optional<Uuid>& client = std::nullopt);

// The summary as one compact JSON object with keys in ascending order:
// {"clients":[{"allowed","clientId" (lower case),"denied","displayName" (absent for a discarded
// credential),"error","firstAt","lastAt","recordsReturned","recordsSummarised",
// "searches":[{"calls","firstAt","lastAt","recordsReturned","text"}],"state",
// "tools":{tool: count}}],"from","skippedLines","to","unknownClients"}, instants in the text form
// "yyyy-MM-ddTHH:mm:ss.SSSZ" (UTC), "unknownClients" being unknownClientEvents.
std::string auditSummaryJson(const VocoraMCPAuditSummary& summary);

}  // namespace vocora
