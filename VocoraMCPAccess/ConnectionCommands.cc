#include "VocoraMCPAccess/ConnectionCommands.h"

#include <algorithm>
#include <exception>
#include <ostream>
#include <system_error>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ClientConfigEdit.h"
#include "VocoraMCPAccess/clientconfig/ClientConfigFile.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

// The file's content, with failures of the platform worded with the file's name.
std::optional<std::string> readOrExplain(const fs::path& file) {
  try {
    return readClientFile(file);
  } catch (const std::system_error&) {
    throw AccessCommandError("The file " + inQuotes(file.string()) + " could not be read, so it was left unchanged. " +
                             sentenceOf(std::current_exception()));
  }
}

std::optional<VocoraMCPAuthorizationRecord> activeCredentialOf(const std::vector<VocoraMCPAuthorizationRecord>& records,
                                                               const AgentClient& client) {
  for (const auto& record : records) {
    if (record.isActive() && record.integrationIdentifier == client.identifier) return record;
  }
  return std::nullopt;
}

bool isRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccessCommandError&) {
    return true;
  } catch (...) {
  }
  return false;
}

std::string clientLabel(const AgentClient& client) {
  return std::string(client.displayName) + " (" + std::string(client.identifier) + ")";
}

// What a revocation does to a session of the client that is running.
std::string cutOff(const AgentClient& client) {
  return "any " + std::string(client.displayName) + " session running now loses access at its next request";
}

// What stays in force when a change was not made.
std::string earlierStillWorks(const std::optional<Uuid>& earlier) {
  return earlier ? "; the earlier credential " + earlier->lowerText() + " still works." : ".";
}

// Whether access.json now holds the credential `id`, active or revoked as `active` says. A change
// whose rename was made but whose folder could not be synced afterwards is in force although it
// failed: the client's file must then stay as the change left it.
bool storeHolds(const VocoraMCPAuthorizationStore& store, const Uuid& id, bool active) noexcept {
  try {
    for (const VocoraMCPAuthorizationRecord& record : store.listAuthorizations()) {
      if (record.clientId == id) return record.isActive() == active;
    }
  } catch (...) {
  }
  return false;
}

// The refusal for a change that is in force but may not survive a power cut.
AccessCommandError notDurable(const std::string& done, const VocoraMCPAuthorizationStore& store,
                              const std::exception_ptr& error) {
  return AccessCommandError(done + ", but the access data in " + inQuotes(store.accessRoot().string()) +
                            " could not be synced to the drive, so a power cut may still undo it. " + sentenceOf(error));
}

// Takes `replaced` back (ClientConfigFile.h); answers the failure of that, or nothing.
std::exception_ptr takeBack(const fs::path& file, const ClientFileReplacement& replaced,
                            const ClientFileChange& otherwise) noexcept {
  try {
    restoreClientFile(file, replaced, otherwise);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// What a connect has changed so far: enough to take it back.
struct ConnectProgress {
  std::optional<Uuid> earlier;  // the client's credential that the change revokes
  std::optional<Uuid> issued;   // the one it adds
  std::vector<fs::path> createdFolders;
  bool writingFile = false;                       // the change has begun on the client's file ...
  std::optional<ClientFileReplacement> replaced;  // ... and the file holds the new entry
};

// The change's step on the client's file, inside the store's change of access.json.
void writeEntry(const ConnectRequest& request, const VocoraMCPReissuedAuthorization& change,
                ConnectProgress& progress) {
  progress.earlier = change.revokedClientId;
  progress.issued = change.created.clientId;
  progress.writingFile = true;
  createClientFolder(request.file, progress.createdFolders);
  const VocoraMCPIntegrationConfig config(change.created, request.helper, request.getenv, request.client.pageBudget);
  editClientFile(
      request.file,
      [&](const std::optional<std::string>& now) {
        return std::optional<std::string>(withServerEntry(request.client, now.value_or(""), config, request.file));
      },
      &progress.replaced);
  progress.writingFile = false;
}

// Leaves the client's file in step with access.json after the change failed with `error`, and
// throws what the person is told.
[[noreturn]] void undoConnect(const VocoraMCPAuthorizationStore& store, const ConnectRequest& request,
                              const ConnectProgress& progress, const std::exception_ptr& error) {
  const std::string quotedFile = inQuotes(request.file.string());
  if (!progress.replaced) {
    // Refused by the store, or by the file before it was touched: nothing was written anywhere.
    removeCreatedFolders(progress.createdFolders);
    if (!progress.writingFile || isRefusal(error)) std::rethrow_exception(error);
    throw AccessCommandError("The file " + quotedFile + " could not be written, so nothing was changed" +
                             earlierStillWorks(progress.earlier) + " " + sentenceOf(error));
  }
  if (!progress.writingFile && storeHolds(store, *progress.issued, true)) {
    throw notDurable("Connected " + clientLabel(request.client) + ": " + quotedFile + " starts the new credential " +
                         progress.issued->lowerText(),
                     store, error);
  }
  // The file goes back to its earlier bytes; when the client wrote meanwhile, its bytes stay and
  // only our entry goes.
  const std::exception_ptr notPutBack =
      takeBack(request.file, *progress.replaced, [&](const std::optional<std::string>& now) -> std::optional<std::string> {
        if (!now) return std::nullopt;
        return withoutServerEntry(request.client, *now, request.file);
      });
  const std::string failed =
      (progress.writingFile ? "The file " + quotedFile : "The access data in " + inQuotes(store.accessRoot().string())) +
      " could not be written";
  if (notPutBack) {
    throw AccessCommandError(failed + ", and " + quotedFile + " could not be put back as it was either: it names a " +
                             "credential that does not exist; connect again once the cause is mended. " +
                             sentenceOf(error) + " " + sentenceOf(notPutBack));
  }
  removeCreatedFolders(progress.createdFolders);
  throw AccessCommandError(failed + ", so nothing was changed and " + quotedFile + " was put back as it was" +
                           earlierStillWorks(progress.earlier) + " " + sentenceOf(error));
}

// Puts our entry back into the client's file, as `replaced` took it out, after a disconnect failed
// with `error` (`failed` says what failed), and throws what the person is told.
[[noreturn]] void putEntryBack(const std::string& failed, const fs::path& file,
                               const std::optional<ClientFileReplacement>& replaced, const std::exception_ptr& error) {
  const std::exception_ptr notPutBack =
      replaced ? takeBack(file, *replaced, [](const auto&) { return std::nullopt; }) : nullptr;
  if (notPutBack) {
    throw AccessCommandError(failed + ", and our entry could not be put back into " + inQuotes(file.string()) +
                             " either; disconnect again once the cause is mended. " + sentenceOf(error) + " " +
                             sentenceOf(notPutBack));
  }
  throw AccessCommandError(failed + ", so nothing was changed. " + sentenceOf(error));
}

// Takes our entry out of the client's file, unless the client has meanwhile rewritten it without
// ours; answers the replacement made, if one was. A replacement whose rename was made but not
// synced is taken back before the failure is told.
std::optional<ClientFileReplacement> removeEntry(const AgentClient& client, const fs::path& file) {
  std::optional<ClientFileReplacement> replaced;
  try {
    editClientFile(
        file,
        [&](const std::optional<std::string>& now) -> std::optional<std::string> {
          if (!now) return std::nullopt;
          std::string edited = withoutServerEntry(client, *now, file);
          if (edited == *now) return std::nullopt;
          return edited;
        },
        &replaced);
  } catch (const std::system_error&) {
    putEntryBack("The file " + inQuotes(file.string()) + " could not be written", file, replaced,
                 std::current_exception());
  }
  return replaced;
}

// Leaves the client's file in step with access.json after revoking `credential` failed with
// `error`, and throws what the person is told.
[[noreturn]] void undoDisconnect(const VocoraMCPAuthorizationStore& store, const AgentClient& client,
                                 const fs::path& file, const Uuid& credential,
                                 const std::optional<ClientFileReplacement>& replaced, const std::exception_ptr& error) {
  if (storeHolds(store, credential, false)) {
    throw notDurable("Revoked the credential " + credential.lowerText() + " of " + clientLabel(client), store, error);
  }
  putEntryBack("The credential " + credential.lowerText() + " could not be revoked", file, replaced, error);
}

}  // namespace

void connectClient(const VocoraMCPAuthorizationStore& store, const ConnectRequest& request, std::ostream& out) {
  const AgentClient& client = request.client;
  // A copy of the file that a killed run left may hold a token, an active one even.
  removeAbandonedCopies(request.file);
  // Nothing changes unless the file can take our entry: tried with a stand-in credential first.
  (void)withServerEntry(client, readOrExplain(request.file).value_or(""),
                        VocoraMCPIntegrationConfig::trial(request.helper, request.getenv, client.pageBudget), request.file);

  // One change of access.json, with the client's file written inside it, under the store's lock.
  ConnectProgress progress;
  VocoraMCPReissuedAuthorization reissued;
  try {
    reissued = store.reissueAuthorization(request.displayName, std::string(client.identifier), request.helper,
                                          [&](const VocoraMCPReissuedAuthorization& change) {
                                            writeEntry(request, change, progress);
                                          });
  } catch (...) {
    undoConnect(store, request, progress, std::current_exception());
  }

  out << "Connected " << clientLabel(client) << ": " << inQuotes(request.file.string()) << " starts "
      << inQuotes(request.helper.string()) << " with the new credential " << reissued.created.clientId.lowerText()
      << ".\n";
  if (reissued.revokedClientId) {
    out << "The earlier credential " << reissued.revokedClientId->lowerText() << " is revoked, so " << cutOff(client)
        << ".\n";
  }
  out << "Next: restart " << client.displayName << " so that it starts the server with the new credential.\n";
}

void disconnectClient(const VocoraMCPAuthorizationStore& store, const AgentClient& client, const fs::path& file,
                      std::ostream& out) {
  const std::string quotedFile = inQuotes(file.string());
  removeAbandonedCopies(file);
  // Nothing changes unless the file can give up our entry and the credentials can be read.
  const std::optional<std::string> current = readOrExplain(file);
  const bool hasEntry = current && serverEntryIn(client, *current, file).has_value();
  if (hasEntry) (void)withoutServerEntry(client, *current, file);
  const std::optional<VocoraMCPAuthorizationRecord> active = activeCredentialOf(store.listAuthorizations(), client);

  // First the entry out of the file, then the credential revoked; when that fails, the entry goes
  // back.
  const std::optional<ClientFileReplacement> replaced = hasEntry ? removeEntry(client, file) : std::nullopt;
  if (active) {
    try {
      store.revokeAuthorization(active->clientId);
    } catch (...) {
      undoDisconnect(store, client, file, active->clientId, replaced, std::current_exception());
    }
  }

  if (replaced) out << "Removed the history server's entry from " << quotedFile << ".\n";
  if (active) {
    out << "Revoked the credential " << active->clientId.lowerText() << " of " << clientLabel(client) << ", so "
        << cutOff(client) << ".\n";
  }
  if (replaced) out << "Next: restart " << client.displayName << " so that it no longer starts the server.\n";
  if (!replaced && !active) {
    out << clientLabel(client) << " is not connected: " << quotedFile
        << " holds no entry for the history server and no active credential is issued for it.\n";
  }
}

void listClientsToConnect(VocoraMCPPaths::EnvironmentLookup getenv, std::ostream& out) {
  std::string found;
  std::size_t unknown = 0;
  for (const AgentClient& client : agentClients()) {
    try {
      (void)configurationFile(client, getenv);
    } catch (const AccessCommandError&) {
      ++unknown;
      continue;
    }
    if (!isSetUpHere(client, getenv)) continue;
    std::string name(client.displayName);
    name.resize(std::max<std::size_t>(name.size(), 16), ' ');
    found += "  " + name + "vocora-mcp-access connect " + std::string(client.identifier) + "\n";
  }
  const std::string noHome = "No home folder is known (HOME is not an absolute path), so ";
  if (!found.empty()) out << "Agent clients set up on this machine, and the command that connects each:\n" << found;
  if (unknown == agentClients().size()) {
    throw AccessCommandError(noHome + "this command could not look for the agent clients' configuration folders; "
                             "set HOME to an absolute path.");
  }
  if (unknown > 0) {
    throw AccessCommandError(noHome + "the configuration folders of " + std::to_string(unknown) +
                             " of the agent clients could not be looked for; set HOME to an absolute path.");
  }
  if (found.empty()) {
    out << "No agent client is set up on this machine: none of their configuration folders exists. "
           "'vocora-mcp-access --help' lists the clients this command connects.\n";
  }
}

namespace {

const AgentClient& clientArgument(const Invocation& invocation) {
  const std::string& name = invocation.positionals().at(0);
  const AgentClient* client = findAgentClient(name);
  if (client == nullptr) {
    std::string names;
    for (const AgentClient& c : agentClients()) {
      names += names.empty() ? "" : c.identifier == agentClients().back().identifier ? " and " : ", ";
      names += c.identifier;
    }
    throw UsageError{inQuotes(name) + " is not a client this command connects; those are " + names + ".",
                     invocation.command().name};
  }
  return *client;
}

int connectCommand(const Invocation& invocation) {
  if (invocation.positionals().empty()) {
    if (invocation.option("--name") || invocation.option("--helper")) {
      throw UsageError{"The connect command needs a CLIENT for --name or --helper.", invocation.command().name};
    }
    listClientsToConnect(invocation.environment().getenv, invocation.out());
    return 0;
  }
  const AgentClient& client = clientArgument(invocation);
  const std::optional<std::string> name = invocation.option("--name");
  const fs::path helper = invocation.serverProgram();
  const VocoraMCPPaths::EnvironmentLookup getenv = invocation.environment().getenv;
  const fs::path file = configurationFile(client, getenv);
  invocation.requireAccessOn();
  connectClient(invocation.store(), {client, name.value_or(std::string(client.displayName)), helper, file, getenv},
                invocation.out());
  return 0;
}

// The clients as the usage text lists them, with their files on this platform.
std::string clientHelpLines() {
  std::string lines;
  for (const AgentClient& client : agentClients()) {
    std::string name(client.identifier);
    name.resize(std::max<std::size_t>(name.size(), 16), ' ');
    lines += "  " + name + describeLocation(client) + "\n";
  }
  return lines;
}

int disconnectCommand(const Invocation& invocation) {
  const AgentClient& client = clientArgument(invocation);
  disconnectClient(invocation.store(), client, configurationFile(client, invocation.environment().getenv),
                   invocation.out());
  return 0;
}
}  // namespace

const std::vector<Command>& connectionCommands() {
  static const std::vector<Command> table = {
      {"connect",
       "[CLIENT] [--name NAME] [--helper PATH]",
       {"--name", "--helper"},
       {},
       {"CLIENT"},
       connectCommand,
       1,
       "Issue a credential for an agent client and write the server's entry into the\n"
       "client's own configuration file; connecting again replaces the entry and\n"
       "revokes the earlier credential. Without CLIENT, list the clients set up on\n"
       "this machine. CLIENT is one of:",
       clientHelpLines,
       {{"--name NAME", "the credential's name (default: the client's, e.g. \"Claude Code\")"},
        {"--helper PATH", "the VocoraMCP server program the client starts\n"
                          "(default: the one installed beside this command)"}}},
      {"disconnect", "CLIENT", {}, {}, {"CLIENT"}, disconnectCommand, 0,
       "Remove the server's entry from the client's file and revoke its credential."},
  };
  return table;
}

}  // namespace vocora::access
