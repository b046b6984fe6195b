#include "VocoraMCPAccess/ClientConnections.h"

#include <algorithm>
#include <ostream>
#include <system_error>

#include "VocoraMCPAccess/AccessCommands.h"
#include "VocoraMCPAccess/ClientConfigEdit.h"
#include "VocoraMCPAccess/ClientConfigFile.h"
#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClientIdVariable = "VOCORA_MCP_CLIENT_ID";
constexpr std::string_view kAccessTokenVariable = "VOCORA_MCP_ACCESS_TOKEN";

// The file's content, with failures of the platform worded with the file's name.
std::optional<std::string> readOrExplain(const fs::path& file) {
  try {
    return readClientFile(file);
  } catch (const std::system_error& e) {
    throw AccessCommandError("The file " + inQuotes(file.string()) + " could not be read (" + e.code().message() +
                             "), so it was left unchanged.");
  }
}

std::optional<VocoraMCPAuthorizationRecord> activeCredentialOf(const std::vector<VocoraMCPAuthorizationRecord>& records,
                                                               const AgentClient& client) {
  for (const auto& record : records) {
    if (record.isActive() && record.integrationIdentifier == client.identifier) return record;
  }
  return std::nullopt;
}

// Why the file could not be written, as the end of a sentence.
std::string writeFailure() {
  try {
    throw;
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string clientLabel(const AgentClient& client) {
  return std::string(client.displayName) + " (" + std::string(client.identifier) + ")";
}

}  // namespace

void connectClient(const VocoraMCPAuthorizationStore& store, const ConnectRequest& request, std::ostream& out) {
  const AgentClient& client = request.client;
  const fs::path& file = request.file;

  // Whether the file takes our entry, tried with a stand-in credential before anything changes.
  VocoraMCPCreatedAuthorization placeholder;
  placeholder.token = "placeholder";
  const std::optional<std::string> current = readOrExplain(file);
  (void)withServerEntry(client.format, current.value_or(""),
                        VocoraMCPIntegrationConfig(placeholder, request.helper, request.getenv), file);

  // The store's rules, checked here as well because the earlier credential has to be revoked
  // before the new one can be issued, and revoking is final.
  if (!store.isEnabled()) throw VocoraMCPAccessDeniedError::accessDisabled();
  const std::string name(text::trimWhitespaceAndNewlines(request.displayName));
  if (name.empty() || !text::isValidUtf8(name) || !text::graphemeCountAtMost(name, 100)) {
    throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::invalidClientName);
  }
  const auto records = store.listAuthorizations();
  const std::optional<VocoraMCPAuthorizationRecord> earlier = activeCredentialOf(records, client);
  for (const auto& record : records) {
    if (record.isActive() && (!earlier || record.clientId != earlier->clientId) &&
        text::equalIgnoringCaseAndDiacritics(record.displayName, name)) {
      throw AccessCommandError("An active credential named " + inQuotes(record.displayName) +
                               " exists already (names are compared ignoring case and accents); choose another name "
                               "with --name, or revoke that one first.");
    }
  }
  try {
    createClientFolder(file);
  } catch (const std::system_error& e) {
    throw AccessCommandError("The folder of " + inQuotes(file.string()) + " could not be created (" +
                             e.code().message() + "), so nothing was changed.");
  }

  if (earlier) store.revokeAuthorization(earlier->clientId);
  const VocoraMCPCreatedAuthorization created = store.createAuthorization(name, std::string(client.identifier), request.helper);
  const std::string clientId = created.clientId.lowerText();
  try {
    const VocoraMCPIntegrationConfig config(created, request.helper, request.getenv);
    editClientFile(file, [&](const std::optional<std::string>& now) {
      return std::optional<std::string>(withServerEntry(client.format, now.value_or(""), config, file));
    });
  } catch (...) {
    const std::string why = writeFailure();
    const std::string earlierNote =
        earlier ? "; the earlier credential " + earlier->clientId.lowerText() +
                      " was revoked before, so connect again once the file can be written."
                : "; nothing else was changed.";
    try {
      store.revokeAuthorization(created.clientId);
    } catch (...) {
      throw AccessCommandError("The file " + inQuotes(file.string()) + " could not be written (" + printable(why) +
                               "), and the new credential " + clientId +
                               " could not be revoked either; revoke it with 'vocora-mcp-access revoke " + clientId + "'.");
    }
    throw AccessCommandError("The file " + inQuotes(file.string()) + " could not be written (" + printable(why) +
                             "), so the new credential " + clientId + " was revoked again" + earlierNote);
  }

  out << "Connected " << clientLabel(client) << ": " << inQuotes(file.string()) << " starts "
      << inQuotes(request.helper.string()) << " with the new credential " << clientId << ".\n";
  if (earlier) out << "The earlier credential " << earlier->clientId.lowerText() << " is revoked.\n";
}

void disconnectClient(const VocoraMCPAuthorizationStore& store, const AgentClient& client, const fs::path& file,
                      std::ostream& out) {
  const std::optional<std::string> current = readOrExplain(file);
  const bool hasEntry = current && serverEntryIn(client.format, *current, file).has_value();
  if (hasEntry) (void)withoutServerEntry(client.format, *current, file);
  const std::optional<VocoraMCPAuthorizationRecord> active = activeCredentialOf(store.listAuthorizations(), client);

  if (hasEntry) {
    try {
      editClientFile(file, [&](const std::optional<std::string>& now) -> std::optional<std::string> {
        if (!now) return std::nullopt;
        std::string edited = withoutServerEntry(client.format, *now, file);
        if (edited == *now) return std::nullopt;
        return edited;
      });
    } catch (const std::system_error& e) {
      throw AccessCommandError("The file " + inQuotes(file.string()) + " could not be written (" + e.code().message() +
                               "), so nothing was changed.");
    }
    out << "Removed the history server's entry from " << inQuotes(file.string()) << ".\n";
  }
  if (active) {
    store.revokeAuthorization(active->clientId);
    out << "Revoked the credential " << active->clientId.lowerText() << " of " << clientLabel(client) << ".\n";
  }
  if (!hasEntry && !active) {
    out << clientLabel(client) << " is not connected: " << inQuotes(file.string())
        << " holds no entry for the history server and no active credential is issued for it.\n";
  }
}

void reportClients(const VocoraMCPAuthorizationStore& store, VocoraMCPPaths::EnvironmentLookup getenv, std::ostream& out) {
  const auto records = store.listAuthorizations();
  out << "Clients:\n";
  for (const AgentClient& client : agentClients()) {
    std::string state;
    std::string where;
    try {
      const fs::path file = configurationFile(client, getenv);
      where = printable(file.string());
      const std::optional<std::string> content = readClientFile(file);
      const std::optional<ServerEntry> entry = content ? serverEntryIn(client.format, *content, file) : std::nullopt;
      if (!content) {
        state = "no file";
      } else if (!entry) {
        state = "no entry";
      } else {
        const auto id = entry->environment.find(std::string(kClientIdVariable));
        const auto token = entry->environment.find(std::string(kAccessTokenVariable));
        const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) {
          return id != entry->environment.end() && r.clientId.lowerText() == id->second;
        });
        if (record == records.end() || token == entry->environment.end() ||
            !constantTimeEquals(sha256Hex(token->second), record->tokenHash)) {
          state = "entry, credential unknown";
        } else {
          state = record->isActive() ? "entry, credential active" : "entry, credential revoked";
        }
      }
    } catch (const AccessCommandError&) {
      state = where.empty() ? "location unknown" : "file unreadable";
      if (where.empty()) where = "(HOME is not an absolute path)";
    } catch (const std::exception&) {
      state = "file unreadable";
    }
    std::string label(client.identifier);
    label.resize(std::max<std::size_t>(label.size(), 16), ' ');
    state.resize(std::max<std::size_t>(state.size(), 27), ' ');
    out << "  " << label << state << where << "\n";
  }
}

}  // namespace vocora::access
