// Connecting an agent client to the history server: one credential issued for the client and the
// server's entry written into the client's own configuration file, in one step, and undone in one.
//
// `connect` rotates: the client's earlier active credential (the one whose integration identifier
// is the client's) is revoked and its entry replaced, so a client has at most one entry and one
// active credential. Everything that can refuse (the file's form, the store's rules) is checked
// before anything changes; when the file then cannot be written, the new credential is revoked
// again. The token goes only into the client's file, never to an output stream.
//
// Threads: one call at a time per store, like the store itself. Processes: see ClientConfigFile.h
// for the file and VocoraMCPAuthorizationStore.h for the credentials; the two are not changed under
// one lock, so two `connect` of the same client at once may leave a revoked credential in the file.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"

namespace vocora::access {

struct ConnectRequest {
  const AgentClient& client;
  std::string displayName;         // before trimming
  std::filesystem::path helper;    // absolute and resolved: both the command written and the path hashed
  std::filesystem::path file;      // the client's configuration file
  VocoraMCPPaths::EnvironmentLookup getenv = nullptr;  // what the data folder was found through
};

// Issues the client's credential, writes its entry and reports both on `out`. Throws, leaving the
// file and the credentials as they were: AccessCommandError for a file that cannot be edited or a
// name taken by another active credential, and the store's errors. Throws AccessCommandError when
// the file cannot be written, after revoking the new credential (an earlier one stays revoked).
void connectClient(const VocoraMCPAuthorizationStore& store, const ConnectRequest& request, std::ostream& out);

// Removes our entry from the client's file (nothing else) and revokes the client's active
// credential, reporting both on `out`; a client that is not connected is reported and left alone.
// Throws AccessCommandError for a file that cannot be edited (nothing changed then), and the store's
// errors.
void disconnectClient(const VocoraMCPAuthorizationStore& store, const AgentClient& client,
                      const std::filesystem::path& file, std::ostream& out);

// One line per client: whether its file holds our entry and whether that entry's credential is
// active, then the file. Never throws for a client's file; throws the store's errors.
void reportClients(const VocoraMCPAuthorizationStore& store, VocoraMCPPaths::EnvironmentLookup getenv,
                   std::ostream& out);

}  // namespace vocora::access
