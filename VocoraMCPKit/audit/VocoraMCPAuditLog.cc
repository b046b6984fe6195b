#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"

#include <string>

#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/storage/PrivateStorage.h"

namespace vocora {

VocoraMCPAuditLog::VocoraMCPAuditLog(const std::filesystem::path& accessRoot)
    : auditDirectory_(accessRoot / "audit") {}

VocoraMCPAuditLog::VocoraMCPAuditLog(const VocoraMCPPaths& paths) : VocoraMCPAuditLog(paths.accessRoot) {}

std::filesystem::path VocoraMCPAuditLog::dayFile(double occurredAt) const {
  return auditDirectory_ / (utcDayKey(occurredAt) + ".ndjson");
}

void VocoraMCPAuditLog::append(const VocoraMCPAuditEvent& event) const {
  const std::lock_guard lock(mutex_);
  const std::string line = auditLine(event);
  appendPrivateLine(line, auditDirectory_, dayFile(event.occurredAt));
}

}  // namespace vocora
