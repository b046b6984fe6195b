#include "VocoraMCPKit/service/VocoraMCPService.h"

#include "VocoraMCPKit/common/Errors.h"

namespace vocora {
namespace {

constexpr const char* kServerStart = "server_start";
constexpr const char* kListTool = "list_transcript_apps";
constexpr const char* kQueryTool = "query_transcripts";

bool isAccessDenied(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VocoraMCPAccessDeniedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

VocoraMCPAuditEvent eventFor(const std::string& clientId, const char* tool, double occurredAt, const char* result) {
  VocoraMCPAuditEvent event;
  event.clientId = clientId;
  event.tool = tool;
  event.occurredAt = occurredAt;
  event.result = result;
  return event;
}

// The filter fields that every query event carries, successful or not.
void describeQuery(VocoraMCPAuditEvent& event, const VocoraMCPTranscriptQuery& query) {
  event.startedAtOrAfter = query.startedAtOrAfter;
  event.endedAtBefore = query.endedAtBefore;
  event.bundleIdentifierCount =
      query.bundleIdentifiers ? static_cast<std::int64_t>(query.bundleIdentifiers->size()) : 0;
  event.text = query.text;
}

}  // namespace

VocoraMCPService::VocoraMCPService(const VocoraMCPPaths& paths, std::string clientId, std::string token, Clock clock)
    : clientId_(std::move(clientId)),
      token_(std::move(token)),
      authorizationStore_(paths, clock),
      historyStore_(paths),
      auditLog_(paths),
      clock_(std::move(clock)) {}

std::string VocoraMCPService::errorCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VocoraMCPAccessDeniedError& denied) {
    return denied.code();
  } catch (...) {
    return "request_failed";
  }
}

std::string VocoraMCPService::errorCode(const std::exception& error) {
  if (const auto* denied = dynamic_cast<const VocoraMCPAccessDeniedError*>(&error)) return denied->code();
  return "request_failed";
}

void VocoraMCPService::appendQuietly(const VocoraMCPAuditEvent& event) noexcept {
  try {
    auditLog_.append(event);
  } catch (...) {
    // The caller reports the error that caused the failure, not this one.
  }
}

void VocoraMCPService::validateServerStart() {
  try {
    authorizationStore_.requireAuthorized(clientId_, token_);
    auditLog_.append(eventFor(clientId_, kServerStart, clock_(), "allowed"));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    VocoraMCPAuditEvent event = eventFor(clientId_, kServerStart, clock_(), "denied");
    event.reasonCode = errorCode(error);
    appendQuietly(event);
    throw;
  }
}

VocoraMCPApplicationPage VocoraMCPService::listApplications() {
  const double now = clock_();
  try {
    authorizationStore_.requireAuthorized(clientId_, token_);
    VocoraMCPApplicationPage page = historyStore_.listApplications();
    VocoraMCPAuditEvent event = eventFor(clientId_, kListTool, now, "allowed");
    std::int64_t records = 0;
    for (const VocoraMCPApplicationSummary& application : page.applications) records += application.recordCount;
    event.returnedRecordCount = records;
    auditLog_.append(event);
    return page;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    VocoraMCPAuditEvent event = eventFor(clientId_, kListTool, now, isAccessDenied(error) ? "denied" : "error");
    event.reasonCode = errorCode(error);
    appendQuietly(event);
    throw;
  }
}

VocoraMCPTranscriptPage VocoraMCPService::query(const VocoraMCPTranscriptQuery& query, const PageCut& cut) {
  const double now = clock_();
  try {
    authorizationStore_.requireAuthorized(clientId_, token_);
    VocoraMCPTranscriptPage page = historyStore_.query(query, cut);
    VocoraMCPAuditEvent event = eventFor(clientId_, kQueryTool, now, "allowed");
    event.returnedRecordCount = static_cast<std::int64_t>(page.records.size());
    describeQuery(event, query);
    auditLog_.append(event);
    return page;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    VocoraMCPAuditEvent event = eventFor(clientId_, kQueryTool, now, isAccessDenied(error) ? "denied" : "error");
    describeQuery(event, query);
    event.reasonCode = errorCode(error);
    appendQuietly(event);
    throw;
  }
}

}  // namespace vocora
