// `vocora-mcp-access audit`: shows the person what their agents read, from the audit log.
//
// Summarises the audit day files of the access root over a window of time (VocoraMCPAuditSummary.h)
// and prints one row per credential, latest activity first, as an aligned table in the local time
// zone, or the same summary as one JSON document. Reads only; changes no file. One call at a time
// per thread; the summary itself reads the day files on several threads.
#pragma once

#include <exception>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

namespace vocora::access {

// The command line of `audit`, as given.
struct AuditRequest {
  std::optional<std::string> since;   // a duration, a local date or a date-time; absent: 7d
  std::optional<std::string> until;   // a local date or a date-time; absent: now
  std::optional<std::string> client;  // a client identifier; absent: every client
  bool json = false;
};

// A command line the audit command cannot take, worded as the sentence to show.
class AuditArgumentError : public std::exception {
 public:
  explicit AuditArgumentError(std::string sentence) : sentence_(std::move(sentence)) {}
  const char* what() const noexcept override { return sentence_.c_str(); }

 private:
  std::string sentence_;
};

// Prints the summary of the audit log under `accessRoot` for the request, at the instant `now`
// (seconds relative to 2001-01-01T00:00:00Z), to `out`; answers the exit status, 0. Times in the
// table are local, in the time zone TZ names (or the system's). Throws AuditArgumentError for a
// window or client identifier it cannot read, AccessCommandError when something other than a plain
// file or folder is in the place of the audit folder or a day file, and the errors of reading
// access.json.
int runAuditCommand(const AuditRequest& request, const std::filesystem::path& accessRoot, double now,
                    std::ostream& out);

}  // namespace vocora::access
