#include "VocoraMCPAccess/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <system_error>

#include "VocoraMCPAccess/AccessCommandError.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

Uuid clientIdArgument(const std::string& text, const Invocation& invocation) {
  const std::optional<Uuid> id = Uuid::parse(text);
  if (!id) {
    throw UsageError{inQuotes(text) + " is not a client identifier; those look like 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d, "
                                    "and 'vocora-mcp-access list' shows them.",
                     invocation.command().name};
  }
  return *id;
}

bool Invocation::parse(const std::vector<std::string>& arguments) {
  const Command& command = command_;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) return false;
    if (!argument.starts_with("--") || argument == "--") {
      if (positionals_.size() == command.positionals.size()) {
        throw UsageError{"The " + std::string(command.name) + " command takes no argument " + inQuotes(argument) + ".",
                         command.name};
      }
      positionals_.push_back(argument);
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (options_.contains(name)) throw UsageError{"The option " + inQuotes(name) + " is given twice.", command.name};
    if (contains(command.valueOptions, name)) {
      if (equals != std::string::npos) {
        options_[name] = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        options_[name] = arguments[++i];
      } else {
        throw UsageError{"The option " + name + " needs a value.", command.name};
      }
    } else if (contains(command.flagOptions, name) && equals == std::string::npos) {
      options_[name] = "";
    } else {
      throw UsageError{inQuotes(argument) + " is not an option of the " + std::string(command.name) + " command.",
                       command.name};
    }
  }
  if (positionals_.size() + command.optionalPositionals < command.positionals.size()) {
    throw UsageError{"The " + std::string(command.name) + " command needs a " +
                         std::string(command.positionals[positionals_.size()]) + ".",
                     command.name};
  }
  return true;
}

std::optional<std::string> Invocation::option(std::string_view name) const {
  const auto found = options_.find(std::string(name));
  return found == options_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

const VocoraMCPPaths& Invocation::paths() const {
  if (!paths_) paths_ = environment_.paths();
  return *paths_;
}

void Invocation::requireAccessOn() const {
  if (!store().isEnabled()) {
    throw AccessCommandError("Agent access is switched off; switch it on with 'vocora-mcp-access enable' first.");
  }
}

std::optional<bool> Invocation::confirm(std::string_view question) const {
  if (!environment_.inputIsTerminal || !environment_.inputIsTerminal()) return std::nullopt;
  err() << question << " [y/N] ";
  err().flush();
  const std::optional<std::string> answer = environment_.readLine ? environment_.readLine() : std::nullopt;
  if (!answer) {
    // The person's terminal shows no line feed after an end of input.
    err() << "\n";
    return false;
  }
  const std::size_t first = answer->find_first_not_of(" \t\r");
  std::string word =
      first == std::string::npos ? "" : answer->substr(first, answer->find_last_not_of(" \t\r") + 1 - first);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes";
}

fs::path Invocation::serverProgram() const {
  const std::optional<std::string> given = option("--helper");
  if (given && given->empty()) throw UsageError{"The option --helper needs a path.", command_.name};
  const fs::path path = given ? fs::absolute(*given) : environment_.defaultHelper();
  const AccessCommandError missing(
      (given ? "There is no executable program at " + inQuotes(path.string())
             : "There is no VocoraMCP program beside this command at " + inQuotes(path.string())) +
      "; name the server program with --helper PATH.");
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error) throw missing;
  struct stat status {};
  if (::stat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(resolved.c_str(), X_OK) != 0) {
    throw missing;
  }
  return resolved;
}

}  // namespace vocora::access
