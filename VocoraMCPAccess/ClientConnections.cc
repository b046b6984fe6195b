/*
 * Connects an agent client to the history server, disconnects it, and reports how the clients
 * stand, keeping two places in step: the entry in the client's configuration file and the
 * credential in the authorization store. Connecting rewrites the file from inside the store's
 * reissue call; disconnecting edits the file first and revokes afterwards. Both try the edit on
 * the current text beforehand, so a refused file stops them before anything changes. Once the file
 * is replaced, a ClientFileReplacement holds its bytes, and a later failure uses them to put it
 * back, unless the store already holds the change.
 */
#include "VocoraMCPAccess/ClientConnections.h"

#include <algorithm>
#include <exception>
#include <ostream>
#include <system_error>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ClientConfigEdit.h"
#include "VocoraMCPAccess/ClientConfigFile.h"
#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

// reportClients looks these two up in an entry's environment to tell which credential it carries.
// They have to match the names written into the entry, or a working connection would be listed as
// "credential unknown".
constexpr std::string_view kClientIdVariable = "VOCORA_MCP_CLIENT_ID";
constexpr std::string_view kAccessTokenVariable = "VOCORA_MCP_ACCESS_TOKEN";

// The file's content, with failures of the platform worded with the file's name.
std::optional<std::string> readOrExplain(const fs::path& file) {
  // Only failures of system calls are reworded here; the refusals of readClientFile name the file
  // already and pass through as they are.
  try {
    return readClientFile(file);
  } catch (const std::system_error& e) {
    throw AccessCommandError("The file " + inQuotes(file.string()) + " could not be read (" + e.code().message() +
                             "), so it was left unchanged.");
  }
}

std::optional<VocoraMCPAuthorizationRecord> activeCredentialOf(const std::vector<VocoraMCPAuthorizationRecord>& records,
                                                               const AgentClient& client) {
  // The first match wins. The record is handed out as a copy, so it outlives the list it was found
  // in.
  for (const auto& record : records) {
    if (record.isActive() && record.integrationIdentifier == client.identifier) return record;
  }
  return std::nullopt;
}

// Why the exception being handled happened, as the middle of a sentence.
std::string reason(const std::exception_ptr& error) {
  // Rethrowing is how the type behind an exception_ptr is found. std::system_error has to come
  // before std::exception, its base, and gives only the text of its code, for example "No space
  // left on device" for ENOSPC, which fits between the parentheses of the callers' sentences.
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const VocoraMCPStorageError&) {
    return "something other than a plain file is in its place";
  } catch (const std::exception& e) {
    return printable(e.what());
  } catch (...) {
  }
  // Reached for a thrown value that matches none of the handlers above, so that callers still have
  // words to show.
  return "an unexpected failure";
}

// Tells an AccessCommandError, which is a finished sentence for the person, from a failure that
// still needs one built around it.
bool isRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccessCommandError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Passes a refusal of the store on, in this command's words where they differ from issuing's.
[[noreturn]] void passOnRefusal(const std::exception_ptr& error, std::string_view displayName) {
  try {
    std::rethrow_exception(error);
  } catch (const VocoraMCPAuthorizationError& e) {
    // The bare throw passes the same exception on with its type and value intact; only the name
    // clash gets new words, since it can be solved here with --name.
    if (e.value() != VocoraMCPAuthorizationError::activeClientNameExists) throw;
    throw AccessCommandError("Another active credential has the name " +
                             inQuotes(text::trimWhitespaceAndNewlines(displayName)) +
                             " already (names are compared ignoring case and accents); choose another name with "
                             "--name, or revoke that one first.");
  }
}

// Takes `replaced` back (ClientConfigFile.h), if there is one; answers why that failed, or nothing.
std::string takeBack(const fs::path& file, const std::optional<ClientFileReplacement>& replaced,
                     const ClientFileChange& otherwise) {
  // No replacement means the file was never renamed over, so there is nothing to undo. Failure
  // comes back as text instead of an exception because the callers are already reporting another
  // error and have to mention both.
  if (!replaced) return {};
  try {
    restoreClientFile(file, *replaced, otherwise);
  } catch (...) {
    return reason(std::current_exception());
  }
  return {};
}

std::string clientLabel(const AgentClient& client) {
  return std::string(client.displayName) + " (" + std::string(client.identifier) + ")";
}

// What stays in force when a change was not made.
std::string earlierStillWorks(const std::optional<Uuid>& earlier) {
  // Both branches bring the closing full stop, so the caller adds nothing after this.
  return earlier ? "; the earlier credential " + earlier->lowerText() + " still works." : ".";
}

// Whether access.json now holds the credential `id`, active or revoked as `active` says. A change
// whose rename was made but whose folder could not be synced afterwards is in force although it
// failed: the client's file must then stay as the change left it.
bool storeHolds(const VocoraMCPAuthorizationStore& store, const Uuid& id, bool active) noexcept {
  // An id that is not listed answers false whichever state was asked for, and so does a list that
  // cannot be read: the callers then treat the change as not made and put the file back.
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
                            " could not be synced to the drive (" + reason(error) +
                            "), so a power cut may still undo it.");
}

}  // namespace

// Issues a new credential for the client and writes it into the file as one step: the file is
// edited in the callback of the store's reissue, and the catch block below works out how far
// things got when either side fails.
void connectClient(const VocoraMCPAuthorizationStore& store, const ConnectRequest& request, std::ostream& out) {
  const AgentClient& client = request.client;
  const fs::path& file = request.file;
  const std::string quotedFile = inQuotes(file.string());

  // Whether the file takes our entry, tried with a stand-in credential before anything changes.
  VocoraMCPCreatedAuthorization placeholder;
  placeholder.token = "placeholder";
  // Serves only to provoke a refusal early. The edited text is thrown away, because editClientFile
  // reads the file again and works on what it holds then; a missing file is tried as empty text.
  const std::optional<std::string> current = readOrExplain(file);
  (void)withServerEntry(client, current.value_or(""),
                        VocoraMCPIntegrationConfig(placeholder, request.helper, request.getenv, client.pageBudget), file);

  std::optional<Uuid> earlier;
  std::optional<Uuid> issued;
  std::optional<ClientFileReplacement> replaced;
  // Together with `replaced` this tells the catch block where a failure struck. False and not
  // replaced: the callback had not begun. True and not replaced: the file was not touched. True
  // and replaced: the rename was made but syncing the folder failed. False and replaced: the file
  // is finished and the store failed afterwards.
  bool writingTheFile = false;
  VocoraMCPReissuedAuthorization reissued;
  try {
    reissued = store.reissueAuthorization(
        request.displayName, std::string(client.identifier), request.helper,
        [&](const VocoraMCPReissuedAuthorization& change) {
          // Set before the folder is created, so that a failing mkdir is also reported as trouble
          // with the file and not with the access data.
          writingTheFile = true;
          earlier = change.revokedClientId;
          issued = change.created.clientId;
          createClientFolder(file);
          const VocoraMCPIntegrationConfig config(change.created, request.helper, request.getenv, client.pageBudget);
          editClientFile(
              file,
              [&](const std::optional<std::string>& now) {
                // May run up to three times, on fresh bytes each time, when the client writes in
                // between; it therefore builds on `now` and not on the text read at the start.
                return std::optional<std::string>(withServerEntry(client, now.value_or(""), config, file));
              },
              &replaced);
          writingTheFile = false;
        });
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Refused by the store before its change began, or by the file before it was touched: nothing
    // was written anywhere.
    if (!writingTheFile && !replaced) passOnRefusal(error, request.displayName);
    // The refusal already says that the file was left unchanged, so it goes on as it is instead of
    // being wrapped in "could not be written".
    if (!replaced && isRefusal(error)) std::rethrow_exception(error);
    // The new credential is in force although the store reported an error. Taking the file back
    // now would remove the only copy of the token that this function wrote out, so the file stays
    // and only the doubt about a power cut is reported.
    if (replaced && !writingTheFile && issued && storeHolds(store, *issued, true)) {
      throw notDurable("Connected " + clientLabel(client) + ": " + quotedFile + " starts the new credential " +
                           issued->lowerText(),
                       store, error);
    }

    // When the client wrote meanwhile, its bytes stay and only our entry goes.
    const std::string notPutBack =
        takeBack(file, replaced, [&](const std::optional<std::string>& now) -> std::optional<std::string> {
          // The client deleted its file meanwhile, and with it our entry; it is not created again.
          if (!now) return std::nullopt;
          return withoutServerEntry(client, *now, file);
        });
    // The flag still has the value it had when the failure struck, so it names the right one of
    // the two writes.
    const std::string failed = (writingTheFile ? "The file " + quotedFile
                                               : "The access data in " + inQuotes(store.accessRoot().string())) +
                               " could not be written (" + reason(error) + ")";
    if (!notPutBack.empty()) {
      throw AccessCommandError(failed + ", and " + quotedFile + " could not be put back as it was either (" +
                               notPutBack + "): it names a credential that does not exist; connect again once the "
                               "cause is mended.");
    }
    throw AccessCommandError(failed + ", so nothing was changed" +
                             (replaced ? " and " + quotedFile + " was put back as it was" : "") +
                             earlierStillWorks(earlier));
  }

  const std::string clientId = reissued.created.clientId.lowerText();
  out << "Connected " << clientLabel(client) << ": " << quotedFile << " starts " << inQuotes(request.helper.string())
      << " with the new credential " << clientId << ".\n";
  if (reissued.revokedClientId) {
    out << "The earlier credential " << reissued.revokedClientId->lowerText() << " is revoked.\n";
  }
}

// The file is edited before the credential is revoked because the file is the step that can be
// taken back here; nothing in this function undoes a revocation.
void disconnectClient(const VocoraMCPAuthorizationStore& store, const AgentClient& client, const fs::path& file,
                      std::ostream& out) {
  const std::string quotedFile = inQuotes(file.string());
  const std::optional<std::string> current = readOrExplain(file);
  const bool hasEntry = current && serverEntryIn(client, *current, file).has_value();
  // A trial run whose result is dropped: an entry that cannot be cut out is refused here, before
  // the file or the credential is touched.
  if (hasEntry) (void)withoutServerEntry(client, *current, file);
  // Looked up before the file is edited, so a store that cannot be read ends the command while
  // nothing has changed.
  const std::optional<VocoraMCPAuthorizationRecord> active = activeCredentialOf(store.listAuthorizations(), client);

  std::optional<ClientFileReplacement> replaced;
  // Our entry back into the file, unless the client rewrote it meanwhile.
  const auto putBack = [&] { return takeBack(file, replaced, [](const auto&) { return std::nullopt; }); };
  // Calling this does more than word an error: it first puts the file back, then builds the
  // sentence from how that went. Call it once, and only when the command is about to give up.
  const auto failed = [&](const std::string& what, const std::string& why) {
    const std::string notPutBack = putBack();
    return AccessCommandError(what + " (" + why + ")" +
                              (notPutBack.empty() ? ", so nothing was changed."
                                                  : ", and our entry could not be put back into " + quotedFile +
                                                        " either (" + notPutBack +
                                                        "); disconnect again once the cause is mended."));
  };
  if (hasEntry) {
    try {
      editClientFile(
          file,
          [&](const std::optional<std::string>& now) -> std::optional<std::string> {
            if (!now) return std::nullopt;
            std::string edited = withoutServerEntry(client, *now, file);
            // The text comes back unchanged when the client has removed our entry itself.
            // Returning nullopt then avoids a pointless rewrite and leaves `replaced` empty, so
            // the closing messages do not claim a removal.
            if (edited == *now) return std::nullopt;
            return edited;
          },
          &replaced);
    } catch (const std::system_error& e) {
      throw failed("The file " + quotedFile + " could not be written", e.code().message());
    }
  }
  if (active) {
    try {
      store.revokeAuthorization(active->clientId);
    } catch (...) {
      // The revocation took hold despite the error. Putting the entry back would leave the client
      // starting with a revoked credential, so the file stays without it.
      if (storeHolds(store, active->clientId, false)) {
        throw notDurable("Revoked the credential " + active->clientId.lowerText() + " of " + clientLabel(client), store,
                         std::current_exception());
      }
      throw failed("The credential " + active->clientId.lowerText() + " could not be revoked",
                   reason(std::current_exception()));
    }
  }
  if (replaced) out << "Removed the history server's entry from " << quotedFile << ".\n";
  if (active) out << "Revoked the credential " << active->clientId.lowerText() << " of " << clientLabel(client) << ".\n";
  if (!replaced && !active) {
    out << clientLabel(client) << " is not connected: " << quotedFile
        << " holds no entry for the history server and no active credential is issued for it.\n";
  }
}

void reportClients(const VocoraMCPAuthorizationStore& store, VocoraMCPPaths::EnvironmentLookup getenv, std::ostream& out) {
  // Read once, outside the try below: a failure here ends the whole report, while trouble with one
  // client's file only becomes that client's state.
  const auto records = store.listAuthorizations();
  out << "Clients:\n";
  for (const AgentClient& client : agentClients()) {
    std::string state;
    std::string where;
    try {
      const fs::path file = configurationFile(client, getenv);
      where = printable(file.string());
      const std::optional<std::string> content = readClientFile(file);
      const std::optional<ServerEntry> entry = content ? serverEntryIn(client, *content, file) : std::nullopt;
      if (!content) {
        state = "no file";
      } else if (!entry) {
        state = "no entry";
      } else {
        const auto id = entry->environment.find(std::string(kClientIdVariable));
        const auto token = entry->environment.find(std::string(kAccessTokenVariable));
        // Without a client id in the entry the test is false for every record, which also keeps
        // id->second from being read, and the search ends at records.end().
        const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) {
          return id != entry->environment.end() && r.clientId.lowerText() == id->second;
        });
        // The order matters: the first two tests guard the dereferences in the third. A known id
        // with a token whose hash differs from the stored one also counts as unknown, so "active"
        // means that id and token belong together.
        if (record == records.end() || token == entry->environment.end() ||
            !constantTimeEquals(sha256Hex(token->second), record->tokenHash)) {
          state = "entry, credential unknown";
        } else {
          state = record->isActive() ? "entry, credential active" : "entry, credential revoked";
        }
      }
    } catch (const AccessCommandError&) {
      // `where` is filled right after the path is worked out, so while it is empty the refusal
      // came from configurationFile and not from the file's content.
      state = where.empty() ? "location unknown" : "file unreadable";
      if (where.empty()) where = "(HOME is not an absolute path)";
    } catch (const std::exception&) {
      state = "file unreadable";
    }
    std::string label(client.identifier);
    // Pads without ever cutting, since the larger of the two lengths is taken. The longest states,
    // such as "entry, credential revoked", have 25 characters, so a width of 27 leaves two spaces
    // before the path.
    label.resize(std::max<std::size_t>(label.size(), 16), ' ');
    state.resize(std::max<std::size_t>(state.size(), 27), ' ');
    out << "  " << label << state << where << "\n";
  }
}

void listClientsToConnect(VocoraMCPPaths::EnvironmentLookup getenv, std::ostream& out) {
  std::string found;
  for (const AgentClient& client : agentClients()) {
    if (!isSetUpHere(client, getenv)) continue;
    std::string name(client.displayName);
    name.resize(std::max<std::size_t>(name.size(), 16), ' ');
    found += "  " + name + "vocora-mcp-access connect " + std::string(client.identifier) + "\n";
  }
  // The lines are collected first so that the heading is printed only when at least one client
  // follows it.
  if (found.empty()) {
    out << "No agent client is set up on this machine: none of their configuration folders exists. "
           "'vocora-mcp-access --help' lists the clients this command connects.\n";
    return;
  }
  out << "Agent clients set up on this machine, and the command that connects each:\n" << found;
}

}  // namespace vocora::access
