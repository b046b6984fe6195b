#include "VocoraMCPAccess/AccessCommands.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPAccess/AuditCommand.h"
#include "VocoraMCPAccess/ConnectionCommands.h"
#include "VocoraMCPAccess/CredentialCommands.h"
#include "VocoraMCPKit/common/Errors.h"
#include "port/DataFolder.h"
#include "port/ExecutablePath.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;


const Command* findCommand(std::string_view name) {
  for (const std::vector<Command>* group : {&credentialCommands(), &connectionCommands(), &auditCommands()}) {
    for (const Command& c : *group) {
      if (c.name == name) return &c;
    }
  }
  return nullptr;
}

// What the person is told when a command failed with `error`: its own sentence, and for a failed
// system call, which the kit's sentence names only by the call, where the command was working.
std::string failureSentence(const Invocation& invocation, const std::exception_ptr& error) {
  const std::string sentence = sentenceOf(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error&) {
    if (const auto& paths = invocation.pathsIfKnown()) {
      return "The access data in " + inQuotes(paths->accessRoot.string()) + " could not be used. " + sentence;
    }
  } catch (...) {
  }
  return sentence;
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
      std::string(port::dataFolderRule()) + "\nThe access data lives below it, in OlvaneFennicLorrow/MCP/v1.\n" +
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
    if (!invocation.parse(arguments)) {
      environment.out << usageText();
      return 0;
    }
    try {
      return command->handler(invocation);
    } catch (const UsageError&) {
      throw;
    } catch (...) {
      environment.err << kProgram << ": " << failureSentence(invocation, std::current_exception()) << "\n";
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
