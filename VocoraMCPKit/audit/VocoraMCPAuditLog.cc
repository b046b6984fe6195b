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
  const PrivateDirectory root = PrivateDirectory::ensure(accessRoot_);
  const PrivateDirectory audit = root.ensureSubdirectory(auditDirectory_.filename().string());
  const FileIdentity file = audit.appendLine(dayFile(event.occurredAt).filename().string(), line);
  // The synced line is lost with its file when the file's entry is not on the drive, and the file
  // with the audit directory when the directory's entry is not. Whoever created them synced them,
  // but another helper may have created them a moment ago and not be done yet, so each log makes
  // sure once per day file; a day file removed and created again is another file.
  if (durableDayFile_ != std::pair(file.device, file.inode)) {
    syncDirectory(audit.descriptor());
    syncDirectory(root.descriptor());
    durableDayFile_ = std::pair(file.device, file.inode);
  }
}

}  // namespace vocora
