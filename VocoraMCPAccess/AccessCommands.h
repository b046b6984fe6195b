// The `vocora-mcp-access` program: agent access managed from the command line, on a machine where no
// host application calls the kit's operations for the user.
//
// Each subcommand is one public operation of VocoraMCPAuthorizationStore (and, for `issue`,
// VocoraMCPIntegrationConfig) over the same default directories the server uses; `connect` and
// `disconnect` also edit an agent client's configuration file (ConnectionCommands.h). The commands
// are static tables of {name, handler} (StatusCommand.h, CredentialCommands.h, ConnectionCommands.h,
// AuditCommand.h); runAccessCommand answers `--help`, `help COMMAND` and `--version` itself
// (CommandHelp.h), parses one command line against its row (CommandLine.h), runs the handler, and
// is the boundary where every error of the kit becomes one English sentence on the error stream and
// an exit status: 0 done, 1 refused or failed, 2 wrong command line (`status` also answers 1 when
// an entry in a client's file cannot work). A refused operation writes nothing. The plain token of
// an issued credential goes to the output stream only, inside the configuration (`issue`), or into
// the client's configuration file (`connect`), never to the error stream or anywhere else.
//
// Threads: one command at a time; the store serialises its own file work. Several processes may run
// commands on the same data at once: the kit's lock on access.json makes their changes take turns,
// so none undoes another.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string_view>
#include <string>
#include <vector>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/CommandHelp.h"
#include "VocoraMCPAccess/CommandLine.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::access {

// Runs one command line, `arguments` without the program's name. Answers the exit status; every
// error is reported on `environment.err` (nothing escapes).
int runAccessCommand(const std::vector<std::string>& arguments, AccessEnvironment& environment);

// The `VocoraMCP` program in the directory of the running program (after resolving links to it);
// whether it exists is left to the caller. Throws AccessCommandError when the running program's
// location is unknown.
std::filesystem::path helperBesideThisProgram();

// The whole program over the process's standard streams and default directories.
int realMain(int argc, char** argv);

}  // namespace vocora::access
