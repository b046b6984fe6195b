#include "VocoraMCPKit/audit/VocoraMCPAuditLog.h"

#include <string>

#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/storage/PrivateStorage.h"

namespace vocora {

VocoraMCPAuditLog::VocoraMCPAuditLog(const std::filesystem::path& accessRoot)
    : accessRoot_(accessRoot), auditDirectory_(accessRoot / "audit") {}

VocoraMCPAuditLog::VocoraMCPAuditLog(const VocoraMCPPaths& paths) : VocoraMCPAuditLog(paths.accessRoot) {}

std::filesystem::path VocoraMCPAuditLog::dayFile(double occurredAt) const {
  return auditDirectory_ / (utcDayKey(occurredAt) + ".ndjson");
}

void VocoraMCPAuditLog::append(const VocoraMCPAuditEvent& event) const {
  const std::lock_guard lock(mutex_);
  const std::string line = auditLine(event);
  // The access root is judged like the audit directory, and the audit directory is opened through
  // it: a link swapped in for either can never take a line elsewhere.
  PrivateDirectory::ensure(accessRoot_)
      .ensureSubdirectory(auditDirectory_.filename().string())
      .appendLine(dayFile(event.occurredAt).filename().string(), line);
}

}  // namespace vocora
