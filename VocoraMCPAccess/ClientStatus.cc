#include "VocoraMCPAccess/ClientStatus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <system_error>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/CommandLine.h"
#include "VocoraMCPAccess/clientconfig/ClientConfigEdit.h"
#include "VocoraMCPAccess/clientconfig/ClientConfigFile.h"
#include "VocoraMCPKit/audit/VocoraMCPAuditSummary.h"
#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

struct StateNames {
  std::string_view key;
  std::string_view label;
};

constexpr StateNames kStateNames[] = {
    {"no-file", "no file"},
    {"no-entry", "no entry"},
    {"works", "works"},
    {"location-unknown", "location unknown"},
    {"file-link", "file is a link"},
    {"file-not-plain", "not a plain file"},
    {"file-unreadable", "file unreadable"},
    {"file-refused", "file refused"},
    {"helper-missing", "helper missing"},
    {"helper-not-executable", "helper not executable"},
    {"other-data-folder", "other data folder"},
    {"access-off", "access off"},
    {"credential-revoked", "credential revoked"},
    {"credential-discarded", "credential discarded"},
    {"credential-unknown", "credential unknown"},
    {"token-mismatch", "token does not match"},
};
static_assert(std::size(kStateNames) == static_cast<std::size_t>(EntryState::tokenMismatch) + 1);

std::string command(std::string_view words) { return std::string(kProgram) + " " + std::string(words); }

// The environment the server an entry starts sees, as far as the data folder goes: the entry's own
// variables over HOME, which clients pass on (they leave XDG_DATA_HOME out, as
// VocoraMCPIntegrationConfig.h says). VocoraMCPPaths takes a plain function, so the entry and the
// command's environment are handed to it through these.
thread_local const ServerEntry* tEntry = nullptr;
thread_local VocoraMCPPaths::EnvironmentLookup tCommandEnvironment = nullptr;

const char* asTheServerSeesIt(const char* name) {
  const auto found = tEntry->environment.find(name);
  if (found != tEntry->environment.end()) return found->second.c_str();
  return std::strcmp(name, "HOME") == 0 ? tCommandEnvironment(name) : nullptr;
}

VocoraMCPPaths::EnvironmentLookup orProcessEnvironment(VocoraMCPPaths::EnvironmentLookup getenv) {
  return getenv != nullptr ? getenv : [](const char* name) -> const char* { return std::getenv(name); };
}

// The access root the server that `entry` starts reads, or nullopt when it cannot be told.
std::optional<fs::path> serversAccessRoot(const ServerEntry& entry, VocoraMCPPaths::EnvironmentLookup getenv) {
  tEntry = &entry;
  tCommandEnvironment = orProcessEnvironment(getenv);
  try {
    return VocoraMCPPaths::defaults(asTheServerSeesIt).accessRoot;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether two paths name the same folder, links resolved as far as they exist.
bool sameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ignored;
  const fs::path realA = fs::weakly_canonical(a, ignored);
  const fs::path realB = fs::weakly_canonical(b, ignored);
  return (realA.empty() ? a.lexically_normal() : realA) == (realB.empty() ? b.lexically_normal() : realB);
}

void addProblem(ClientStatus& status, EntryState state, std::string sentence) {
  if (status.problems.empty()) status.state = state;
  status.problems.push_back({state, std::move(sentence)});
}

// The file's own problems: answers its content, or nullopt when it cannot be read (with the
// problem set) or is not there (the state noFile).
std::optional<std::string> readForStatus(ClientStatus& status) {
  const fs::path& file = *status.file;
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) == 0) {
    if (S_ISLNK(entry.st_mode)) {
      addProblem(status, EntryState::fileLink,
                 "A symbolic link is in the place of the file, and this command never reads or writes through one.");
      status.advice = "put the file itself in the link's place";
      return std::nullopt;
    }
    if (!S_ISREG(entry.st_mode)) {
      addProblem(status, EntryState::fileNotPlain, "Something other than a plain file is in the place of the file.");
      status.advice = "move it away";
      return std::nullopt;
    }
  }
  try {
    std::optional<std::string> content = readClientFile(file);
    if (!content) status.state = EntryState::noFile;
    return content;
  } catch (const std::system_error& e) {
    addProblem(status, EntryState::fileUnreadable, "The file cannot be read. " + sentenceOf(std::current_exception()));
    status.advice = e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted
                        ? "make the file, and the folders it is in, readable for you"
                        : "run status again once the cause is mended";
  } catch (...) {
    addProblem(status, EntryState::fileUnreadable, sentenceOf(std::current_exception()));
    status.advice = "run status again once the cause is mended";
  }
  return std::nullopt;
}

// The program the entry starts, as the client starts it: by its absolute path, following links.
void checkHelper(ClientStatus& status, const ServerEntry& entry) {
  const std::string& program = entry.command;
  if (program.empty()) {
    addProblem(status, EntryState::helperMissing, "The entry names no program to start.");
    return;
  }
  if (program.front() != '/') {
    addProblem(status, EntryState::helperMissing,
               "The entry starts " + inQuotes(program) + ", which is not the absolute path of a program.");
    return;
  }
  struct stat target {};
  if (::stat(program.c_str(), &target) != 0) {
    addProblem(status, EntryState::helperMissing, "The entry starts " + inQuotes(program) + ", which is not there.");
  } else if (!S_ISREG(target.st_mode) || ::access(program.c_str(), X_OK) != 0) {
    addProblem(status, EntryState::helperNotExecutable,
               "The entry starts " + inQuotes(program) + ", which is not an executable program.");
  }
}

const VocoraMCPAuthorizationRecord* recordOf(const StatusContext& context, const std::string& clientId) {
  const auto found = std::find_if(context.records.begin(), context.records.end(),
                                  [&](const auto& record) { return record.clientId.lowerText() == clientId; });
  return found == context.records.end() ? nullptr : &*found;
}

// The credential checks of the server's start, in its order: access on, a credential it holds and
// that is active, the token its hash was made from. Answers the identifier of an entry whose
// credential the access data does not hold, for the audit log to tell whether it was discarded.
std::optional<Uuid> checkCredential(ClientStatus& status, const ServerEntry& entry, const StatusContext& context) {
  if (!context.accessEnabled) {
    addProblem(status, EntryState::accessOff, "Agent access is switched off, so the server lets no agent in.");
  }
  const auto id = entry.environment.find(std::string(VocoraMCPIntegrationConfig::kClientIdVariable));
  const auto token = entry.environment.find(std::string(VocoraMCPIntegrationConfig::kAccessTokenVariable));
  if (id == entry.environment.end() || token == entry.environment.end()) {
    addProblem(status, EntryState::credentialUnknown,
               "The entry does not name a credential: it lacks " +
                   std::string(id == entry.environment.end() ? VocoraMCPIntegrationConfig::kClientIdVariable
                                                             : VocoraMCPIntegrationConfig::kAccessTokenVariable) +
                   ".");
    return std::nullopt;
  }
  const VocoraMCPAuthorizationRecord* record = recordOf(context, id->second);
  if (record == nullptr) {
    addProblem(status, EntryState::credentialUnknown,
               "Its credential " + inQuotes(id->second) + " is not in the access data.");
    return Uuid::parse(id->second);
  }
  if (!record->isActive()) {
    addProblem(status, EntryState::credentialRevoked,
               "Its credential " + id->second + " was revoked at " + formatTimestamp(*record->revokedAt) + ".");
  } else if (!constantTimeEquals(sha256Hex(token->second), record->tokenHash)) {
    addProblem(status, EntryState::tokenMismatch,
               "Its access token is not the one issued with its credential " + id->second + ".");
  }
  return std::nullopt;
}

// What mends the entry's problems, in the order to run it: access first, since connect needs it;
// connect then mends every other problem of an entry at once.
void setMends(ClientStatus& status, const StatusContext& context) {
  if (status.works() || !status.advice.empty()) return;
  const std::string client(status.client->identifier);
  const auto is = [&](EntryState state) { return [state](const EntryProblem& p) { return p.state == state; }; };
  if (std::any_of(status.problems.begin(), status.problems.end(), is(EntryState::accessOff))) {
    status.commands.push_back(command("enable"));
  }
  if (!std::all_of(status.problems.begin(), status.problems.end(), is(EntryState::accessOff))) {
    status.commands.push_back(command("connect " + client + (context.defaultHelperThere ? "" : " --helper PATH")));
  }
  status.removal = command("disconnect " + client);
}

ClientStatus checkClient(const AgentClient& client, const StatusContext& context, std::optional<Uuid>& unknownId) {
  ClientStatus status;
  status.client = &client;
  try {
    status.file = configurationFile(client, context.getenv);
  } catch (const AccessCommandError&) {
    addProblem(status, EntryState::locationUnknown,
               "No home folder is known (HOME is not an absolute path), so where the file is cannot be told.");
    status.advice = "set HOME to an absolute path";
    return status;
  }
  const std::optional<std::string> content = readForStatus(status);
  if (!content) return status;

  std::optional<ServerEntry> entry;
  try {
    entry = serverEntryIn(client, *content, *status.file);
  } catch (const AccessCommandError& e) {
    addProblem(status, EntryState::fileRefused,
               e.fileFault().empty() ? std::string(e.what())
                                     : "The file " + e.fileFault() + ", so this command cannot check its entry.");
    status.advice = e.fileAdvice().empty() ? "repair it" : e.fileAdvice();
    return status;
  } catch (...) {
    addProblem(status, EntryState::fileRefused, sentenceOf(std::current_exception()));
    status.advice = "repair it";
    return status;
  }
  if (!entry) {
    status.state = EntryState::noEntry;
    return status;
  }

  status.state = EntryState::works;
  status.helper = entry->command;
  const auto id = entry->environment.find(std::string(VocoraMCPIntegrationConfig::kClientIdVariable));
  if (id != entry->environment.end()) status.clientId = id->second;
  checkHelper(status, *entry);
  const std::optional<fs::path> serversRoot = serversAccessRoot(*entry, context.getenv);
  if (serversRoot && !sameFolder(*serversRoot, context.accessRoot)) {
    // The credential is checked against other access data there, which this command does not manage.
    addProblem(status, EntryState::otherDataFolder,
               "The server it starts reads the access data in " + inQuotes(serversRoot->string()) + ", not in " +
                   inQuotes(context.accessRoot.string()) + " as this command does.");
  } else {
    unknownId = checkCredential(status, *entry, context);
  }
  return status;
}

// The identifiers among `ids` that the audit log has let in at some time: credentials that existed
// and were discarded since. Empty when the log cannot be read.
std::set<Uuid> discardedAmong(const std::set<Uuid>& ids, const StatusContext& context) {
  std::set<Uuid> discarded;
  if (ids.empty()) return discarded;
  try {
    const VocoraMCPAuditWindow always = VocoraMCPAuditWindow::parse("0001-01-01", std::nullopt, context.now);
    for (const VocoraMCPAuditClientSummary& client : summarizeAuditLog(context.accessRoot, always).clients) {
      if (client.state == VocoraMCPCredentialState::discarded && ids.contains(client.clientId)) {
        discarded.insert(client.clientId);
      }
    }
  } catch (const std::exception&) {
  }
  return discarded;
}

}  // namespace

std::string_view stateKey(EntryState state) noexcept { return kStateNames[static_cast<std::size_t>(state)].key; }

std::string_view stateLabel(EntryState state) noexcept { return kStateNames[static_cast<std::size_t>(state)].label; }

std::vector<ClientStatus> checkClients(const StatusContext& context) {
  std::vector<ClientStatus> statuses;
  std::vector<std::optional<Uuid>> unknownIds;
  for (const AgentClient& client : agentClients()) {
    std::optional<Uuid> unknownId;
    statuses.push_back(checkClient(client, context, unknownId));
    unknownIds.push_back(unknownId);
  }

  std::set<Uuid> unknown;
  for (const auto& id : unknownIds) {
    if (id) unknown.insert(*id);
  }
  const std::set<Uuid> discarded = discardedAmong(unknown, context);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (!unknownIds[i] || !discarded.contains(*unknownIds[i])) continue;
    for (EntryProblem& problem : statuses[i].problems) {
      if (problem.state != EntryState::credentialUnknown) continue;
      problem = {EntryState::credentialDiscarded,
                 "Its credential " + unknownIds[i]->lowerText() + " was discarded: the audit log has it let in, "
                 "and the access data no longer holds it."};
    }
    statuses[i].state = statuses[i].problems.front().state;
  }
  for (ClientStatus& status : statuses) setMends(status, context);
  return statuses;
}

std::vector<std::pair<const AgentClient*, fs::path>> clientsNaming(const Uuid& clientId,
                                                                   VocoraMCPPaths::EnvironmentLookup getenv) {
  std::vector<std::pair<const AgentClient*, fs::path>> naming;
  const std::string wanted = clientId.lowerText();
  for (const AgentClient& client : agentClients()) {
    try {
      const fs::path file = configurationFile(client, getenv);
      const std::optional<std::string> content = readClientFile(file);
      const std::optional<ServerEntry> entry = content ? serverEntryIn(client, *content, file) : std::nullopt;
      if (!entry) continue;
      const auto id = entry->environment.find(std::string(VocoraMCPIntegrationConfig::kClientIdVariable));
      if (id != entry->environment.end() && id->second == wanted) naming.emplace_back(&client, file);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
    }
  }
  return naming;
}

}  // namespace vocora::access
