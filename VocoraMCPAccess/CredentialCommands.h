// The commands on the access state and its credentials: enable, disable, issue, list, revoke and
// discard. Each is one public operation of VocoraMCPAuthorizationStore (and, for issue,
// VocoraMCPIntegrationConfig) over the same directories the server uses; discard also reads the
// clients' files, to name those that still start the server with the credential, and asks before
// it deletes an active one (Invocation::confirm). One thread.
#pragma once

#include <vector>

#include "VocoraMCPAccess/CommandLine.h"

namespace vocora::access {

// The commands' rows of the program's table, in the order the usage text lists them.
const std::vector<Command>& credentialCommands();

}  // namespace vocora::access
