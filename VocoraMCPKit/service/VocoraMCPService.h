// The access service: the one object through which the MCP server reaches the kit.
//
// It binds the credentials an agent presented to the authorization store, the history store and
// the audit log, and wraps every operation in the same discipline: verify the credentials against
// the current access state, do the work, append one audit event describing the decision, and only
// then hand the result back. Every outcome leaves one audit event (as far as the log can be
// written), and no data leaves the service unless the event recording its release was written.
//
// Threads: one service is used by one thread at a time (the server's request loop). The stores
// serialise their own file work.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora {

class VocoraMCPService {
 public:
  // The current instant, in seconds relative to 2001-01-01T00:00:00Z.
  using Clock = std::function<double()>;

  // Builds the three stores over `paths`; touches no file and cannot fail. `clientId` and `token`
  // are kept exactly as presented. `clock` dates the audit events.
  VocoraMCPService(const VocoraMCPPaths& paths, std::string clientId, std::string token,
                   Clock clock = VocoraMCPAuthorizationStore::systemClock);

  const std::string& clientId() const noexcept { return clientId_; }

  // Verifies the credentials and audits a "server_start" event ("allowed", or "denied" with the
  // error's code for any failure, the audit write's own included). Throws the causing error
  // unchanged: VocoraMCPAccessDeniedError for a refusal, the storage and audit errors otherwise.
  void validateServerStart();

  // The application listing, audited as "list_transcript_apps" with the number of records it
  // summarises. Throws the causing error unchanged after auditing it ("denied" for a refusal,
  // "error" otherwise); when the success event cannot be written the page is withheld and the
  // audit error thrown.
  VocoraMCPApplicationPage listApplications();

  // One page of transcripts, audited as "query_transcripts" with the number of records returned,
  // the raw time bounds and search text and the number of bundle identifiers the query named (0
  // when none).
  // Failures as for listApplications.
  // `cut` may end the page early, as the caller will send it (see PageCut).
  VocoraMCPTranscriptPage query(const VocoraMCPTranscriptQuery& query, const PageCut& cut = nullptr);

  // The code clients and the audit log see for an error: an access refusal's own code, else
  // "request_failed".
  static std::string errorCode(const std::exception_ptr& error);
  static std::string errorCode(const std::exception& error);

 private:
  // Appends `event`, ignoring a failure: used for failure events only.
  void appendQuietly(const VocoraMCPAuditEvent& event) noexcept;

  std::string clientId_;
  std::string token_;
  VocoraMCPAuthorizationStore authorizationStore_;
  VocoraMCPHistoryStore historyStore_;
  VocoraMCPAuditLog auditLog_;
  Clock clock_;
};

}  // namespace vocora
