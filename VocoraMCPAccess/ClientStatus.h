// Whether the history server's entry in each agent client's file would work, checked the way the
// client and the server meet it: the client must find and read its file, then start the program the
// entry names; that server reads the access data its environment points to, and lets the entry's
// credential in only while agent access is on, the credential is active and the token is the one
// issued with it. Each check that fails is a problem of the entry, with what mends it: the commands
// to run, in order, or, for a file this command cannot read, what to do by hand.
//
// Called by `status` (StatusCommand.h). Reads the clients' files (never through a symbolic link),
// the access data and, only for an entry whose credential the access data does not hold, the audit
// log; changes nothing. An entry's token is only hashed and compared with the stored hash: it is
// neither kept nor shown. One call at a time per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationRecord.h"
#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::access {

// What status finds for one client, in the order the checks are made. The first three are no
// problem; every other one is.
enum class EntryState : std::uint8_t {
  noFile,               // the client's file is not there: not connected
  noEntry,              // the file holds no entry of the history server: not connected
  works,                // the entry passes every check
  locationUnknown,      // where the file is cannot be told (HOME is not an absolute path)
  fileLink,             // a symbolic link is in the file's place
  fileNotPlain,         // something other than a plain file is in its place
  fileUnreadable,       // the file cannot be read (the system's reason)
  fileRefused,          // the file is one this command does not read: not valid, or readable in two ways
  helperMissing,        // the program the entry starts is not there (or not named by an absolute path)
  helperNotExecutable,  // it is there but is not an executable regular file
  otherDataFolder,      // the server it starts reads other access data than this command
  accessOff,            // agent access is switched off
  credentialRevoked,    // the entry's credential is revoked
  credentialDiscarded,  // it was discarded: the audit log has it let in, the access data no longer holds it
  credentialUnknown,    // the access data does not hold it (or the entry names none)
  tokenMismatch,        // the entry's token is not the one issued with its credential
};

// The state's stable name for scripts: "no-file", "no-entry", "works", "location-unknown",
// "file-link", "file-not-plain", "file-unreadable", "file-refused", "helper-missing",
// "helper-not-executable", "other-data-folder", "access-off", "credential-revoked",
// "credential-discarded", "credential-unknown", "token-mismatch".
std::string_view stateKey(EntryState state) noexcept;

// The state as the status table shows it, at most 27 characters: "no file", "helper missing", ...
std::string_view stateLabel(EntryState state) noexcept;

// One check of an entry that failed, with a sentence saying what was found.
struct EntryProblem {
  EntryState state;
  std::string sentence;  // printable: paths and identifiers are quoted through inQuotes
};

struct ClientStatus {
  const AgentClient* client = nullptr;
  std::optional<std::filesystem::path> file;  // nullopt: locationUnknown
  EntryState state = EntryState::noFile;      // the first problem's, or noFile, noEntry, works
  std::vector<EntryProblem> problems;         // empty unless the entry cannot work
  std::optional<std::string> clientId;        // the entry's VOCORA_MCP_CLIENT_ID, as written
  std::optional<std::string> helper;          // the program the entry starts, as written
  // What mends the problems: commands to run one after the other ("vocora-mcp-access enable",
  // "vocora-mcp-access connect cursor"), or, for a file the command cannot read, what to do by hand
  // ("repair it, or add the entry by hand"); one of the two is empty.
  std::vector<std::string> commands;
  std::string advice;
  // For an entry that cannot work: the command that takes it away instead.
  std::string removal;

  bool works() const noexcept { return problems.empty(); }
};

// What the checks compare the entries with: the access data of this command.
struct StatusContext {
  std::filesystem::path accessRoot;
  bool accessEnabled = false;
  std::vector<VocoraMCPAuthorizationRecord> records;
  // The environment of this command, which names the clients' files, and HOME, which the clients
  // pass on to the server they start.
  VocoraMCPPaths::EnvironmentLookup getenv = nullptr;
  // Whether `connect` finds a server program without --helper; when not, the commands say
  // "--helper PATH".
  bool defaultHelperThere = true;
  // The instant up to which the audit log is read, to tell a discarded credential from an unknown one.
  double now = 0;
};

// Every client of agentClients(), in that order, checked against `context`. Never throws for a
// client's file or the audit log (a log that cannot be read leaves a credential unknown rather
// than discarded); throws std::bad_alloc.
std::vector<ClientStatus> checkClients(const StatusContext& context);

// The clients whose file holds an entry naming the credential `clientId`, with their files. Skips
// a file that cannot be found, read or parsed; never throws but std::bad_alloc.
std::vector<std::pair<const AgentClient*, std::filesystem::path>> clientsNaming(
    const Uuid& clientId, VocoraMCPPaths::EnvironmentLookup getenv);

}  // namespace vocora::access
