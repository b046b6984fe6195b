#include "VocoraMCPAccess/AccessCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPAccess/AuditCommand.h"
#include "VocoraMCPAccess/ClientConnections.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"
#include "port/ExecutablePath.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "vocora-mcp-access";

// Where the data lives on this platform, as the usage text names it.
#if defined(__APPLE__)
constexpr std::string_view kDataFolder =
    "The access data lives in ~/Library/Application Support/OlvaneFennicLorrow/MCP/v1.\n";
#else
constexpr std::string_view kDataFolder =
    "The access data lives in the per-user data folder ($XDG_DATA_HOME, by default ~/.local/share),\n"
    "under OlvaneFennicLorrow/MCP/v1.\n";
#endif

// A command line that does not fit the table: exit status 2 with a usage text.
struct UsageError {
  std::string sentence;
  std::string_view command;  // empty: show the whole usage text
};

struct Command;

// One parsed command line, and the data directories once a handler has asked for them.
class Invocation {
 public:
  Invocation(const Command& command, AccessEnvironment& environment) : command_(command), environment_(environment) {}

  const Command& command() const { return command_; }
  AccessEnvironment& environment() const { return environment_; }
  std::ostream& out() const { return environment_.out; }
  std::ostream& err() const { return environment_.err; }

  std::optional<std::string> option(std::string_view name) const {
    const auto found = options_.find(std::string(name));
    return found == options_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  bool flag(std::string_view name) const { return options_.contains(std::string(name)); }
  const std::vector<std::string>& positionals() const { return positionals_; }

  const VocoraMCPPaths& paths() const {
    if (!paths_) paths_ = environment_.paths();
    return *paths_;
  }
  const std::optional<VocoraMCPPaths>& pathsIfKnown() const { return paths_; }

  VocoraMCPAuthorizationStore store() const { return VocoraMCPAuthorizationStore(paths(), environment_.clock); }

  std::map<std::string, std::string> options_;
  std::vector<std::string> positionals_;

 private:
  const Command& command_;
  AccessEnvironment& environment_;
  mutable std::optional<VocoraMCPPaths> paths_;
};

struct Command {
  std::string_view name;
  std::string_view synopsis;  // what follows the command's name in a usage line
  std::vector<std::string_view> valueOptions;
  std::vector<std::string_view> flagOptions;
  std::vector<std::string_view> positionals;
  int (*handler)(const Invocation&);
  // How many of the positionals may be left out, from the end.
  std::size_t optionalPositionals = 0;
};

Uuid clientIdArgument(const Invocation& invocation) {
  const std::string& text = invocation.positionals().at(0);
  const std::optional<Uuid> id = Uuid::parse(text);
  if (!id) {
    throw UsageError{inQuotes(text) + " is not a client identifier; those look like 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d, "
                                    "and 'vocora-mcp-access list' shows them.",
                     invocation.command().name};
  }
  return *id;
}

// --- The commands -----------------------------------------------------------------------------

int statusCommand(const Invocation& invocation) {
  const VocoraMCPAuthorizationStore store = invocation.store();
  const bool enabled = store.isEnabled();
  const auto records = store.listAuthorizations();
  const auto active = std::count_if(records.begin(), records.end(), [](const auto& r) { return r.isActive(); });
  invocation.out() << "Agent access: " << (enabled ? "on" : "off") << "\n"
                   << "Credentials: " << active << " active, " << (static_cast<long>(records.size()) - active)
                   << " revoked\n"
                   << "Access data: " << printable(invocation.paths().accessRoot.string()) << "\n";
  reportClients(store, invocation.environment().getenv, invocation.out());
  return 0;
}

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

// A stand-in for the credential, to try the rendering before anything is written.
VocoraMCPCreatedAuthorization placeholderAuthorization() {
  VocoraMCPCreatedAuthorization placeholder;
  placeholder.token = "placeholder";
  return placeholder;
}

// The server program a configuration names: --helper or the default, made absolute and resolved
// once, so that the command a client starts and the path whose hash is stored are the same.
fs::path resolvedHelper(const Invocation& invocation) {
  const std::optional<std::string> helperOption = invocation.option("--helper");
  if (helperOption && helperOption->empty()) throw UsageError{"The option --helper needs a path.", invocation.command().name};
  const fs::path given = helperOption ? fs::absolute(*helperOption) : invocation.environment().defaultHelper();
  const AccessCommandError missing(
      (helperOption ? "There is no executable program at " + inQuotes(given.string())
                    : "There is no VocoraMCP program beside this command at " + inQuotes(given.string())) +
      "; name the server program with --helper PATH.");
  char* resolved = ::realpath(given.c_str(), nullptr);
  if (resolved == nullptr) throw missing;
  const fs::path helper(resolved);
  std::free(resolved);
  struct stat status{};
  if (::stat(helper.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(helper.c_str(), X_OK) != 0) {
    throw missing;
  }
  return helper;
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
      throw UsageError{"The page budget must be a whole number of characters from " +
                           std::to_string(VocoraMCPIntegrationConfig::kMinPageBudget) + " to " +
                           std::to_string(VocoraMCPIntegrationConfig::kMaxPageBudget) + ", not " + inQuotes(*budget) + ".",
                       command};
    }
  }
  const fs::path helper = resolvedHelper(invocation);
  const VocoraMCPPaths::EnvironmentLookup getenv = invocation.environment().getenv;
  // Rendering with a stand-in first refuses a path that no configuration can carry before a
  // credential is written.
  (void)VocoraMCPIntegrationConfig(placeholderAuthorization(), helper, getenv, pageBudget);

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
  const fs::path helper = resolvedHelper(invocation);
  const VocoraMCPPaths::EnvironmentLookup getenv = invocation.environment().getenv;
  const fs::path file = configurationFile(client, getenv);
  connectClient(invocation.store(), {client, name.value_or(std::string(client.displayName)), helper, file, getenv},
                invocation.out());
  return 0;
}

int disconnectCommand(const Invocation& invocation) {
  const AgentClient& client = clientArgument(invocation);
  disconnectClient(invocation.store(), client, configurationFile(client, invocation.environment().getenv),
                   invocation.out());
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
  const Uuid id = clientIdArgument(invocation);
  invocation.store().revokeAuthorization(id);
  invocation.out() << "Credential " << id.lowerText() << " is revoked; agents using it are refused from their next request.\n";
  return 0;
}

int discardCommand(const Invocation& invocation) {
  const Uuid id = clientIdArgument(invocation);
  invocation.store().discardAuthorization(id);
  invocation.out() << "Credential " << id.lowerText() << " is discarded; its record is deleted.\n";
  return 0;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"status", "", {}, {}, {}, statusCommand},
      {"enable", "", {}, {}, {}, enableCommand},
      {"disable", "", {}, {}, {}, disableCommand},
      {"issue", "--name NAME [--integration ID] [--helper PATH] [--format json|toml] [--page-budget N]",
       {"--name", "--integration", "--helper", "--format", "--page-budget"}, {}, {}, issueCommand},
      {"connect", "[CLIENT] [--name NAME] [--helper PATH]", {"--name", "--helper"}, {}, {"CLIENT"}, connectCommand, 1},
      {"disconnect", "CLIENT", {}, {}, {"CLIENT"}, disconnectCommand},
      {"list", "[--json]", {}, {"--json"}, {}, listCommand},
      {"revoke", "CLIENT_ID", {}, {}, {"CLIENT_ID"}, revokeCommand},
      {"discard", "CLIENT_ID", {}, {}, {"CLIENT_ID"}, discardCommand},
      {"audit", "[--since DURATION|DATE] [--until DATE] [--client CLIENT_ID] [--json]",
       {"--since", "--until", "--client"}, {"--json"}, {},
       [](const Invocation& invocation) {
         try {
           return runAuditCommand({invocation.option("--since"), invocation.option("--until"),
                                   invocation.option("--client"), invocation.flag("--json")},
                                  invocation.paths().accessRoot, invocation.environment().clock(), invocation.out());
         } catch (const AuditArgumentError& e) {
           throw UsageError{e.what(), invocation.command().name};
         }
       }},
  };
  return table;
}

const Command* findCommand(std::string_view name) {
  for (const Command& c : commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Fills the invocation from the arguments after the command's name. Answers false when --help was
// asked for.
bool parseArguments(Invocation& invocation, const std::vector<std::string>& arguments) {
  const Command& command = invocation.command();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) return false;
    if (!argument.starts_with("--") || argument == "--") {
      if (invocation.positionals_.size() == command.positionals.size()) {
        throw UsageError{"The " + std::string(command.name) + " command takes no argument " + inQuotes(argument) + ".",
                         command.name};
      }
      invocation.positionals_.push_back(argument);
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (invocation.options_.contains(name)) {
      throw UsageError{"The option " + inQuotes(name) + " is given twice.", command.name};
    }
    if (contains(command.valueOptions, name)) {
      if (equals != std::string::npos) {
        invocation.options_[name] = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        invocation.options_[name] = arguments[++i];
      } else {
        throw UsageError{"The option " + name + " needs a value.", command.name};
      }
    } else if (contains(command.flagOptions, name) && equals == std::string::npos) {
      invocation.options_[name] = "";
    } else {
      throw UsageError{inQuotes(argument) + " is not an option of the " + std::string(command.name) + " command.",
                       command.name};
    }
  }
  if (invocation.positionals_.size() + command.optionalPositionals < command.positionals.size()) {
    throw UsageError{"The " + std::string(command.name) + " command needs a " +
                         std::string(command.positionals[invocation.positionals_.size()]) + ".",
                     command.name};
  }
  return true;
}

// The sentence for an error of the kit or the platform; `invocation` names what was asked for.
std::string failureSentence(const Invocation& invocation) {
  const std::optional<VocoraMCPPaths>& paths = invocation.pathsIfKnown();
  const std::string accessRoot = paths ? inQuotes(paths->accessRoot.string()) : std::string("the access data");
  try {
    throw;
  } catch (const AccessCommandError& e) {
    return e.what();
  } catch (const VocoraMCPAccessDeniedError& e) {
    if (e == VocoraMCPAccessDeniedError::accessDisabled()) {
      return "Agent access is switched off; switch it on with 'vocora-mcp-access enable' first.";
    }
    return "Access was refused: " + e.message();
  } catch (const VocoraMCPAuthorizationError& e) {
    switch (e.value()) {
      case VocoraMCPAuthorizationError::invalidClientName:
        return "A client name needs 1 to 100 characters besides blanks at either end.";
      case VocoraMCPAuthorizationError::invalidIntegrationIdentifier:
        return "The integration identifier " + inQuotes(invocation.option("--integration").value_or("")) +
               " is not valid; use 1 to 50 lower-case letters a-z, digits and hyphens, for example codex.";
      case VocoraMCPAuthorizationError::activeIntegrationExists:
        return "An active credential for the integration " + inQuotes(invocation.option("--integration").value_or("")) +
               " exists already; revoke that one first ('vocora-mcp-access list' shows it).";
      case VocoraMCPAuthorizationError::activeClientNameExists:
        return "An active credential named " + inQuotes(invocation.option("--name").value_or("")) +
               " exists already (names are compared ignoring case and accents); choose another name or revoke that "
               "one first.";
      case VocoraMCPAuthorizationError::authorizationNotFound:
        return "No credential has the client identifier " + inQuotes(invocation.positionals().at(0)) +
               "; 'vocora-mcp-access list' shows the existing ones.";
      case VocoraMCPAuthorizationError::encodingFailed:
        return "The server program's path " + inQuotes(invocation.option("--helper").value_or("")) +
               " is not UTF-8 text, which a client configuration cannot hold; nothing was issued.";
      case VocoraMCPAuthorizationError::randomGenerationFailed:
        return "The system's secure random source failed, so no credential was issued.";
    }
    return std::string("The operation was refused: ") + e.what() + ".";
  } catch (const VocoraMCPStorageError& e) {
    if (e.value() == VocoraMCPStorageError::invalidAccessState) {
      return "The access file " + inQuotes(invocation.store().stateFile().string()) +
             " is damaged or of an unknown format, so nothing was changed; repair it, or remove it to start over "
             "with access off and no credentials.";
    }
    return "Something other than a plain folder or file, for example a symbolic link, is in the place of the access "
           "data in " + accessRoot + ", so it was left alone and nothing was changed.";
  } catch (const VocoraMCPPathsError& e) {
    return e.description();
  } catch (const std::system_error& e) {
    return "The access data in " + accessRoot + " could not be used: " + e.code().message() + ".";
  } catch (const std::exception& e) {
    return std::string("The operation failed unexpectedly: ") + e.what() + ".";
  } catch (...) {
    return "The operation failed unexpectedly.";
  }
}

// The usage text's list of clients, with their files on this platform.
std::string clientLines() {
  std::string lines;
  for (const AgentClient& client : agentClients()) {
    std::string name(client.identifier);
    name.resize(std::max<std::size_t>(name.size(), 16), ' ');
    lines += "                       " + name + describeLocation(client) + "\n";
  }
  return lines;
}

void reportUsageError(const UsageError& error, std::ostream& err) {
  err << kProgram << ": " << error.sentence << "\n";
  if (error.command.empty()) {
    err << "\n" << usageText();
    return;
  }
  const Command& command = *findCommand(error.command);
  err << "Usage: " << kProgram << " " << command.name << (command.synopsis.empty() ? "" : " ") << command.synopsis
      << "\nRun '" << kProgram << " --help' for more.\n";
}

}  // namespace

const std::string& usageText() {
  static const std::string text =
      "Usage: vocora-mcp-access COMMAND [ARGUMENTS]\n"
      "\n"
      "Manages which AI agents may read your voice-transcript history through the VocoraMCP server.\n"
      "A change reaches running agents at their next request.\n"
      "\n"
      "Commands:\n"
      "  status             Show whether agent access is on, how many credentials are active and revoked,\n"
      "                     and which clients' configuration files hold the server.\n"
      "  enable             Switch agent access on.\n"
      "  disable            Switch agent access off; credentials are kept.\n"
      "  issue --name NAME [--integration ID] [--helper PATH] [--format json|toml] [--page-budget N]\n"
      "                     Issue a credential for an agent client and print the client configuration\n"
      "                     that starts the server with it. The access token in it is shown only once.\n"
      "      --name NAME          the client's name, for example \"Claude Desktop\" (1 to 100 characters)\n"
      "      --integration ID     the agent integration it is for: 1 to 50 of a-z, 0-9 and \"-\";\n"
      "                           one active credential per integration\n"
      "      --helper PATH        the VocoraMCP server program the client starts\n"
      "                           (default: the one installed beside this command)\n"
      "      --format json|toml   an \"mcpServers\" JSON snippet for desktop MCP hosts (default),\n"
      "                           or a section for the Codex config.toml\n"
      "      --page-budget N      for a client that cuts long tool results before its model reads\n"
      "                           them: the most characters of a page of transcripts (1000 to\n"
      "                           100000000); each page then ends with the last record that fits\n"
      "  connect [CLIENT] [--name NAME] [--helper PATH]\n"
      "                     Issue a credential for an agent client and write the server's entry into the\n"
      "                     client's own configuration file; connecting again replaces the entry and\n"
      "                     revokes the earlier credential. Without CLIENT, list the clients set up on\n"
      "                     this machine. CLIENT is one of:\n" +
      clientLines() +
      "      --name NAME          the credential's name (default: the client's, e.g. \"Claude Code\")\n"
      "      --helper PATH        as for issue\n"
      "  disconnect CLIENT  Remove the server's entry from the client's file and revoke its credential.\n"
      "  list [--json]      List every credential, newest first, as a table or as JSON lines.\n"
      "                     Tokens are never shown: they are stored only as hashes.\n"
      "  revoke CLIENT_ID   Revoke a credential; it stays listed as revoked.\n"
      "  discard CLIENT_ID  Delete a credential's record.\n"
      "  audit [--since DURATION|DATE] [--until DATE] [--client CLIENT_ID] [--json]\n"
      "                     Show what the agents did, from the audit log: per credential, calls allowed,\n"
      "                     denied and failed, transcript records returned, tools used. --since takes 7d,\n"
      "                     36h, 2w, a date (2025-03-01) or a date and time (default 7d); --until a date or\n"
      "                     a date and time (default now). Times are local. --json prints one JSON document.\n"
      "\n"
      "Options:\n"
      "  -h, --help         Show this text.\n"
      "\n" +
      std::string(kDataFolder) +
      "Exit status: 0 done, 1 refused or failed (nothing is changed), 2 wrong command line.\n";
  return text;
}

int runAccessCommand(const std::vector<std::string>& arguments, AccessEnvironment& environment) {
  try {
    if (arguments.empty()) throw UsageError{"No command was given.", {}};
    if (isHelp(arguments[0]) || arguments[0] == "help") {
      environment.out << usageText();
      return 0;
    }
    const Command* command = findCommand(arguments[0]);
    if (command == nullptr) throw UsageError{inQuotes(arguments[0]) + " is not a command.", {}};

    Invocation invocation(*command, environment);
    if (!parseArguments(invocation, arguments)) {
      environment.out << usageText();
      return 0;
    }
    try {
      return command->handler(invocation);
    } catch (const UsageError&) {
      throw;
    } catch (...) {
      environment.err << kProgram << ": " << failureSentence(invocation) << "\n";
      return 1;
    }
  } catch (const UsageError& error) {
    reportUsageError(error, environment.err);
    return 2;
  }
}

fs::path helperBesideThisProgram() {
  const std::optional<fs::path> self = port::runningExecutablePath();
  if (!self) {
    throw AccessCommandError("The location of this program is unknown; name the server program with --helper PATH.");
  }
  return self->parent_path() / "VocoraMCP";
}

int realMain(int argc, char** argv) {
  // A closed standard output must show up as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  AccessEnvironment environment{[] { return VocoraMCPPaths::defaults(); }, helperBesideThisProgram, std::cout,
                                std::cerr};
  const int status = runAccessCommand(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), environment);
  std::cout.flush();
  if (!std::cout && status == 0) {
    std::cerr << kProgram << ": The output could not be written.\n";
    return 1;
  }
  return status;
}

}  // namespace vocora::access
