#include "VocoraMCPAccess/AccessCommands.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "VocoraMCPAccess/AgentClients.h"
#include "VocoraMCPAccess/CommandHelp.h"
#include "VocoraMCPKit/common/Errors.h"
#include "port/ExecutablePath.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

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

void reportUsageError(const UsageError& error, std::ostream& err) {
  err << kProgram << ": " << error.sentence << "\n";
  if (!error.command.empty()) err << usageLines(*findCommand(error.command));
}

}  // namespace

int runAccessCommand(const std::vector<std::string>& arguments, AccessEnvironment& environment) {
  try {
    if (arguments.empty()) {
      environment.err << kProgram << ": No command was given.\n\n" << usageText();
      return 2;
    }
    if (arguments[0] == "--version") {
      if (arguments.size() > 1) throw UsageError{"The option --version takes no argument.", {}};
      environment.out << versionText();
      return 0;
    }
    if (isHelp(arguments[0]) || arguments[0] == "help") {
      if (arguments.size() == 1 || isHelp(arguments[0]) || arguments[1] == "help" || isHelp(arguments[1])) {
        environment.out << usageText();
        return 0;
      }
      if (arguments.size() > 2) {
        throw UsageError{"The help command takes one command's name, as in 'vocora-mcp-access help connect'.", {}};
      }
      const Command* command = findCommand(arguments[1]);
      if (command == nullptr) throw UsageError{notACommand(arguments[1]), {}};
      environment.out << commandHelpText(*command);
      return 0;
    }
    const Command* command = findCommand(arguments[0]);
    if (command == nullptr) throw UsageError{notACommand(arguments[0]), {}};

    Invocation invocation(*command, environment);
    if (!invocation.parse(arguments)) {
      environment.out << commandHelpText(*command);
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
  environment.inputIsTerminal = [] { return ::isatty(STDIN_FILENO) == 1; };
  environment.readLine = []() -> std::optional<std::string> {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  };
  const int status = runAccessCommand(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), environment);
  std::cout.flush();
  if (!std::cout && status == 0) {
    std::cerr << kProgram << ": The output could not be written.\n";
    return 1;
  }
  return status;
}

}  // namespace vocora::access
