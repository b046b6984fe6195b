// `vocora-mcp-access audit`: shows the person what their agents read, from the audit log.
//
// Summarises the audit day files of the access root over a window of time (VocoraMCPAuditSummary.h)
// and prints one row per credential, latest activity first, as an aligned table in the local time
// zone, or the same summary as one JSON document. Reads only; changes no file. One call at a time
// per thread; the summary itself reads the day files on several threads.
#pragma once

#include <vector>

#include "VocoraMCPAccess/CommandLine.h"

namespace vocora::access {

// The command's row of the program's table: `audit [--since DURATION|DATE] [--until DATE]
// [--client CLIENT_ID] [--json]`. Prints the summary of the audit log at the instant the
// environment's clock gives, one row per credential (times local, in the time zone TZ names, or the
// system's), or the same summary as one JSON document. Throws UsageError for a window or client
// identifier it cannot read, and the kit's errors of reading the log and access.json.
const std::vector<Command>& auditCommands();

}  // namespace vocora::access
