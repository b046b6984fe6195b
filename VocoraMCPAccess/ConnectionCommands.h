// The connection commands, `connect` and `disconnect`: one credential issued for an agent client and
// the server's entry written into the client's own configuration file, in one step, and undone in
// one.
//
// `connect` rotates in one change of access.json (VocoraMCPAuthorizationStore::
// reissueAuthorization): the client's earlier active credential (the one whose integration
// identifier is the client's) is revoked and the new one added, and the client's file takes the new
// entry inside that change, before access.json is written, under the store's lock. When the file
// cannot be written, access.json is not changed; when access.json cannot be written, the file's
// earlier bytes are put back. Either way the earlier credential keeps working and the file names no
// credential that access.json does not hold. The token goes only into the client's file, never to
// an output stream.
//
// Threads: one call at a time per store, like the store itself. Processes: a `connect` or
// `disconnect` in another process waits for the store's lock; the client itself takes no lock (see
// ClientConfigFile.h).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPAccess/CommandLine.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"

namespace vocora::access {

// The commands' rows of the program's table, in the order the usage text lists them.
const std::vector<Command>& connectionCommands();

struct ConnectRequest {
  const AgentClient& client;
  std::string displayName;         // before trimming
  std::filesystem::path helper;    // absolute and resolved: both the command written and the path hashed
  std::filesystem::path file;      // the client's configuration file
  VocoraMCPPaths::EnvironmentLookup getenv = nullptr;  // what the data folder was found through
};

// Both commands first remove the copies of the client's file that a killed run of either left
// beside it (removeAbandonedCopies), since those may hold a token.
//
// Issues the client's credential in place of its earlier one, writes its entry and reports both on
// `out`, with what revoking the earlier one does to a running session of the client, and the next
// step: restarting the client. Throws, leaving the file and the credentials as they were:
// AccessCommandError for a file that cannot be read, edited or written, or a failed write of
// access.json (after putting the file back), and the store's own refusals (VocoraMCPAuthorizationError, such as a name that another
// active credential has; VocoraMCPStorageError). The one exception: a change of access.json that
// was renamed into place but could not be synced is in force, so the file keeps the new entry and
// the AccessCommandError says that a power cut may still undo it.
void connectClient(const VocoraMCPAuthorizationStore& store, const ConnectRequest& request, std::ostream& out);

// Removes our entry from the client's file (nothing else) and revokes the client's active
// credential, reporting both on `out` with what they mean for the running client and the next step;
// a client that is not connected is reported and left alone.
// Throws AccessCommandError for a file that cannot be edited or written, or a failed revocation
// (after putting the file back), leaving both as they were, and for a revocation in force but not
// synced (the file then stays without the entry); the store's errors of reading.
void disconnectClient(const VocoraMCPAuthorizationStore& store, const AgentClient& client,
                      const std::filesystem::path& file, std::ostream& out);

// The clients that are set up on this machine (AgentClients.h, isSetUpHere), each with the command
// that connects it, or a sentence saying there are none. Throws AccessCommandError, after listing
// those it found, when it could not look for some of them: their folders are below HOME, and HOME
// is not an absolute path.
void listClientsToConnect(VocoraMCPPaths::EnvironmentLookup getenv, std::ostream& out);

}  // namespace vocora::access
