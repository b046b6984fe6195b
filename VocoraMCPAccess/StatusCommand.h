// `vocora-mcp-access status`: whether agent access is on, how many credentials are active and
// revoked, and for every agent client whether the history server's entry in its file works, and if
// not, why and what mends it (ClientStatus.h), as a table or as one JSON document (`--json`).
//
// Exit status: 0 when every entry found works (none at all included), 1 when one cannot work or
// could not be checked (the report still goes to standard output whole), and 1 with one sentence on
// standard error and nothing on standard output when the access data cannot be read. Reads only;
// never shows a token. One call at a time per thread.
#pragma once

#include <vector>

#include "VocoraMCPAccess/CommandLine.h"

namespace vocora::access {

// The command's row of the program's table. The JSON document, compact, keys sorted:
// {"accessData": the access root, "accessEnabled": bool, "clients": [one per client, in the table's
// order: {"client": its name for connect, "file": its path (absent when it cannot be told),
// "state": a state key (ClientStatus.h, stateKey); for a file that holds the entry, "clientId" and
// "helper" as it writes them; with problems, "problems": [{"state", "sentence"}], and "commands":
// [the commands that mend them, in order] or "advice": what to do by hand; for an entry with
// problems, "removal": the command that takes it away instead}], "credentials": {"active": n,
// "revoked": n}, "everyEntryWorks": bool}. The entry's token is in none of it.
const std::vector<Command>& statusCommands();

}  // namespace vocora::access
