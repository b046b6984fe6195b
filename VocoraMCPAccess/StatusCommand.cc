#include "VocoraMCPAccess/StatusCommand.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/ClientStatus.h"

namespace vocora::access {
namespace {

using nlohmann::json;

constexpr std::size_t kClientWidth = 16;
constexpr std::size_t kStateWidth = 27;
// Where a client's lines below its row begin: under its state.
const std::string kDetailIndent(2 + kClientWidth, ' ');

std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

// "'vocora-mcp-access enable', then 'vocora-mcp-access connect cursor'"
std::string commandList(const std::vector<std::string>& commands) {
  std::string text;
  for (std::size_t i = 0; i < commands.size(); ++i) text += (i == 0 ? "" : ", then ") + commands[i];
  return text;
}

void printClients(const std::vector<ClientStatus>& statuses, std::ostream& out) {
  out << "Clients:\n";
  for (const ClientStatus& status : statuses) {
    const std::string where =
        status.file ? printable(status.file->string()) : "(HOME is not an absolute path)";
    out << "  " << padded(std::string(status.client->identifier), kClientWidth)
        << padded(std::string(stateLabel(status.state)), kStateWidth) << where << "\n";
    for (const EntryProblem& problem : status.problems) out << kDetailIndent << problem.sentence << "\n";
    if (!status.commands.empty()) out << kDetailIndent << "To mend: " << commandList(status.commands) << "\n";
    if (!status.advice.empty()) out << kDetailIndent << "To mend: " << status.advice << ".\n";
    if (!status.removal.empty()) out << kDetailIndent << "To take the entry away instead: " << status.removal << "\n";
  }
}

// The line after the table: how many entries cannot work, or that every one works.
std::string verdict(const std::vector<ClientStatus>& statuses) {
  const auto broken = std::count_if(statuses.begin(), statuses.end(), [](const auto& s) { return !s.works(); });
  const auto working = std::count_if(statuses.begin(), statuses.end(),
                                     [](const auto& s) { return s.state == EntryState::works; });
  if (broken == 1) return "1 client's entry cannot work, or could not be checked; what mends it is under it.\n";
  if (broken > 1) {
    return std::to_string(broken) +
           " clients' entries cannot work, or could not be checked; what mends each is under it.\n";
  }
  if (working == 0) {
    return "No client's file holds the server's entry; 'vocora-mcp-access connect' lists the clients set up here.\n";
  }
  return working == 1 ? "The entry works.\n" : "Every entry works.\n";
}

json clientJson(const ClientStatus& status) {
  json client = {{"client", status.client->identifier}, {"state", stateKey(status.state)}};
  if (status.file) client["file"] = status.file->string();
  if (status.clientId) client["clientId"] = *status.clientId;
  if (status.helper) client["helper"] = *status.helper;
  if (!status.problems.empty()) {
    json problems = json::array();
    for (const EntryProblem& problem : status.problems) {
      problems.push_back({{"state", stateKey(problem.state)}, {"sentence", problem.sentence}});
    }
    client["problems"] = problems;
  }
  if (!status.commands.empty()) client["commands"] = status.commands;
  if (!status.advice.empty()) client["advice"] = status.advice;
  if (!status.removal.empty()) client["removal"] = status.removal;
  return client;
}

// Whether `connect` finds a server program without --helper.
bool defaultHelperThere(const Invocation& invocation) {
  try {
    (void)invocation.serverProgram();
    return true;
  } catch (...) {
    return false;
  }
}

int statusCommand(const Invocation& invocation) {
  const VocoraMCPAuthorizationStore store = invocation.store();
  StatusContext context;
  context.accessRoot = invocation.paths().accessRoot;
  context.accessEnabled = store.isEnabled();
  context.records = store.listAuthorizations();
  context.getenv = invocation.environment().getenv;
  context.defaultHelperThere = defaultHelperThere(invocation);
  context.now = invocation.environment().clock();
  const std::vector<ClientStatus> statuses = checkClients(context);

  const auto active =
      std::count_if(context.records.begin(), context.records.end(), [](const auto& r) { return r.isActive(); });
  const auto revoked = static_cast<long>(context.records.size()) - active;
  const bool everyEntryWorks = std::all_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.works(); });
  std::ostream& out = invocation.out();
  if (invocation.flag("--json")) {
    json clients = json::array();
    for (const ClientStatus& status : statuses) clients.push_back(clientJson(status));
    const json document = {{"accessData", context.accessRoot.string()},
                           {"accessEnabled", context.accessEnabled},
                           {"clients", clients},
                           {"credentials", {{"active", active}, {"revoked", revoked}}},
                           {"everyEntryWorks", everyEntryWorks}};
    out << document.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  } else {
    out << "Agent access: " << (context.accessEnabled ? "on" : "off") << "\n"
        << "Credentials: " << active << " active, " << revoked << " revoked\n"
        << "Access data: " << printable(context.accessRoot.string()) << "\n";
    printClients(statuses, out);
    out << verdict(statuses);
  }
  return everyEntryWorks ? 0 : 1;
}

}  // namespace

const std::vector<Command>& statusCommands() {
  static const std::vector<Command> table = {
      {"status", "[--json]", {}, {"--json"}, {}, statusCommand, 0,
       "Show whether agent access is on, how many credentials are active and revoked,\n"
       "and for each client whether the server's entry in its file works; for one that\n"
       "cannot work, why, and the command that mends it. --json prints one JSON document.",
       nullptr,
       {},
       "Exit status: 0 every entry works (or there is none), 1 an entry cannot work or\n"
       "could not be checked, or the access data could not be read, 2 wrong command line."},
  };
  return table;
}

}  // namespace vocora::access
