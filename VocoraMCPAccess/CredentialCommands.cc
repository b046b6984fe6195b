#include "VocoraMCPAccess/CredentialCommands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPAccess/ClientStatus.h"
#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

int enableCommand(const Invocation& invocation) {
  invocation.store().setEnabled(true);
  invocation.out() << "Agent access is on.\n";
  return 0;
}

int disableCommand(const Invocation& invocation) {
  invocation.store().setEnabled(false);
  invocation.out() << "Agent access is off; the credentials are kept and work again once access is back on.\n";
  return 0;
}

int issueCommand(const Invocation& invocation) {
  const std::string_view command = invocation.command().name;
  const std::optional<std::string> name = invocation.option("--name");
  if (!name) throw UsageError{"The issue command needs the client's name as --name NAME.", command};
  const std::string format = invocation.option("--format").value_or("json");
  if (format != "json" && format != "toml") {
    throw UsageError{"The format must be json or toml, not " + inQuotes(format) + ".", command};
  }
  std::optional<std::uint64_t> pageBudget;
  if (const std::optional<std::string> budget = invocation.option("--page-budget")) {
    pageBudget = VocoraMCPIntegrationConfig::parsePageBudget(*budget);
    if (!pageBudget) {
      throw UsageError{"The page budget must be " + VocoraMCPIntegrationConfig::pageBudgetRange() + ", not " +
                           inQuotes(*budget) + ".",
                       command};
    }
  }
  const fs::path helper = invocation.serverProgram();
  const VocoraMCPPaths::EnvironmentLookup getenv = invocation.environment().getenv;
  // Rendering with a stand-in first refuses a path that no configuration can carry before a
  // credential is written.
  (void)VocoraMCPIntegrationConfig::trial(helper, getenv, pageBudget);

  invocation.requireAccessOn();
  const VocoraMCPAuthorizationStore store = invocation.store();
  const VocoraMCPCreatedAuthorization created =
      store.createAuthorization(*name, invocation.option("--integration"), helper);
  const std::string clientId = created.clientId.lowerText();
  bool shown = false;
  try {
    const VocoraMCPIntegrationConfig config(created, helper, getenv, pageBudget);
    invocation.out() << (format == "json" ? config.standardJSON() : config.codexTOML()) << '\n';
    invocation.out().flush();
    shown = static_cast<bool>(invocation.out());
  } catch (...) {
  }
  if (!shown) {
    // Nobody has seen the token, so nobody could ever use the credential: take it back.
    try {
      store.discardAuthorization(created.clientId);
    } catch (...) {
      throw AccessCommandError("The configuration could not be written to standard output, and the new credential " +
                               clientId + " could not be withdrawn either; discard it with 'vocora-mcp-access discard " +
                               clientId + "'.");
    }
    throw AccessCommandError(
        "The configuration could not be written to standard output, so the new credential was withdrawn.");
  }
  invocation.err() << kProgram << ": Issued credential " << clientId << " for " << inQuotes(created.displayName)
                   << "; its access token is in the configuration on standard output and is shown only this once.\n";
  return 0;
}

int listCommand(const Invocation& invocation) {
  const auto records = invocation.store().listAuthorizations();
  std::ostream& out = invocation.out();
  if (invocation.flag("--json")) {
    for (const VocoraMCPAuthorizationRecord& r : records) {
      nlohmann::json line = {{"clientId", r.clientId.lowerText()},
                             {"createdAt", formatTimestamp(r.createdAt)},
                             {"displayName", r.displayName}};
      if (r.integrationIdentifier) line["integrationIdentifier"] = *r.integrationIdentifier;
      if (r.revokedAt) line["revokedAt"] = formatTimestamp(*r.revokedAt);
      out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
  }
  if (records.empty()) {
    out << "No credentials have been issued.\n";
    return 0;
  }
  std::size_t integrationWidth = std::string_view("INTEGRATION").size();
  for (const auto& r : records) integrationWidth = std::max(integrationWidth, r.integrationIdentifier.value_or("").size());
  auto row = [&](std::string_view id, std::string_view created, std::string_view revoked, std::string_view integration,
                 std::string_view name) {
    auto padded = [](std::string_view text, std::size_t width) {
      return std::string(text) + std::string(width - std::min(width, text.size()) + 2, ' ');
    };
    out << padded(id, 36) << padded(created, 24) << padded(revoked, 24) << padded(integration, integrationWidth) << name
        << '\n';
  };
  row("CLIENT ID", "CREATED", "REVOKED", "INTEGRATION", "NAME");
  for (const auto& r : records) {
    row(r.clientId.lowerText(), formatTimestamp(r.createdAt), r.revokedAt ? formatTimestamp(*r.revokedAt) : "-",
        r.integrationIdentifier.value_or("-"), printable(r.displayName));
  }
  return 0;
}

int revokeCommand(const Invocation& invocation) {
  const Uuid id = clientIdArgument(invocation.positionals().at(0), invocation);
  invocation.store().revokeAuthorization(id);
  invocation.out() << "Credential " << id.lowerText() << " is revoked; agents using it are refused from their next request.\n";
  return 0;
}

// "Claude Code's file "/home/u/.claude.json"" for each client whose file names the credential.
std::string filesNaming(const std::vector<std::pair<const AgentClient*, fs::path>>& naming) {
  std::string text;
  for (std::size_t i = 0; i < naming.size(); ++i) {
    text += i == 0 ? "" : i + 1 == naming.size() ? " and " : ", ";
    text += std::string(naming[i].first->displayName) + "'s file " + inQuotes(naming[i].second.string());
  }
  return text;
}

int discardCommand(const Invocation& invocation) {
  const Uuid id = clientIdArgument(invocation.positionals().at(0), invocation);
  const VocoraMCPAuthorizationStore store = invocation.store();
  const auto records = store.listAuthorizations();
  const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.clientId == id; });
  const auto naming = clientsNaming(id, invocation.environment().getenv);
  if (record != records.end() && record->isActive() && !invocation.flag("--yes")) {
    const std::string credential = "The credential " + id.lowerText() + " (" + inQuotes(record->displayName) + ")";
    const std::string question =
        credential + " is active" + (naming.empty() ? "" : " and named in " + filesNaming(naming)) +
        "; agents using it lose access at their next request, and its record is deleted for good. Discard it?";
    const std::optional<bool> answer = invocation.confirm(question);
    if (!answer) {
      throw UsageError{credential + " is active; to discard it without a terminal to ask on, add --yes.",
                       invocation.command().name};
    }
    if (!*answer) throw AccessCommandError("Nothing was discarded.");
  }
  store.discardAuthorization(id);
  invocation.out() << "Credential " << id.lowerText() << " is discarded; its record is deleted.\n";
  for (const auto& [client, file] : naming) {
    const std::string name(client->identifier);
    invocation.out() << inQuotes(file.string()) << " still names it: 'vocora-mcp-access connect " << name
                     << "' gives " << client->displayName << " a new credential, 'vocora-mcp-access disconnect "
                     << name << "' takes the entry away.\n";
  }
  return 0;
}
}  // namespace

const std::vector<Command>& credentialCommands() {
  static const std::vector<Command> table = {
      {"enable", "", {}, {}, {}, enableCommand, 0, "Switch agent access on."},
      {"disable", "", {}, {}, {}, disableCommand, 0, "Switch agent access off; credentials are kept."},
      {"issue",
       "--name NAME [--integration ID] [--helper PATH] [--format json|toml] [--page-budget N]",
       {"--name", "--integration", "--helper", "--format", "--page-budget"},
       {},
       {},
       issueCommand,
       0,
       "Issue a credential for an agent client and print the client configuration\n"
       "that starts the server with it. The access token in it is shown only once.",
       nullptr,
       {{"--name NAME", "the client's name, for example \"Claude Desktop\" (1 to 100 characters)"},
        {"--integration ID", "the agent integration it is for: 1 to 50 of a-z, 0-9 and \"-\";\n"
                             "one active credential per integration"},
        {"--helper PATH", "the VocoraMCP server program the client starts\n"
                          "(default: the one installed beside this command)"},
        {"--format json|toml", "an \"mcpServers\" JSON snippet for desktop MCP hosts (default),\n"
                               "or a section for the Codex config.toml"},
        {"--page-budget N", "for a client that cuts long tool results before its model reads\n"
                            "them: the most bytes of a page of transcripts (1000 to 100000000);\n"
                            "each page then ends with the last record that fits"}}},
      {"list", "[--json]", {}, {"--json"}, {}, listCommand, 0,
       "List every credential, newest first, as a table or as JSON lines.\n"
       "Tokens are never shown: they are stored only as hashes."},
      {"revoke", "CLIENT_ID", {}, {}, {"CLIENT_ID"}, revokeCommand, 0,
       "Revoke a credential; it stays listed as revoked."},
      {"discard", "CLIENT_ID [--yes]", {}, {"--yes"}, {"CLIENT_ID"}, discardCommand, 0,
       "Delete a credential's record. For an active credential it asks first;\n"
       "--yes discards without asking, as it must when no terminal is there to ask on."},
  };
  return table;
}

}  // namespace vocora::access
