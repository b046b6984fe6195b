// The command line of `vocora-mcp-access`: the shape of one command (its options and arguments),
// the parsing of a command line against it, and what a handler gets to work with.
//
// A command is a row of a static table: its name, its synopsis, the options that take a value,
// the flags, the positional arguments, its handler and its help, from which the usage texts are
// written (CommandHelp.h). A command line that does not fit its row is a UsageError, which the
// entry point shows with the command's usage line and exit status 2. Nothing here touches the disk
// except through what the handler asks for. One thread.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::access {

inline constexpr std::string_view kProgram = "vocora-mcp-access";

// What the commands work on and write to.
struct AccessEnvironment {
  // The data directories; asked only by commands that need them, so `--help` works without any.
  // May throw VocoraMCPPathsError.
  std::function<VocoraMCPPaths()> paths;
  // The server program a configuration names when `issue` gets no --helper. May throw
  // AccessCommandError when it cannot be named.
  std::function<std::filesystem::path()> defaultHelper;
  std::ostream& out;
  std::ostream& err;
  // Dates issuance and revocation.
  VocoraMCPAuthorizationStore::Clock clock = VocoraMCPAuthorizationStore::systemClock;
  // The environment that names the clients' configuration files (HOME, XDG_CONFIG_HOME, CODEX_HOME)
  // and that `paths` found the data folder through; nullptr: the process's own.
  VocoraMCPPaths::EnvironmentLookup getenv = nullptr;
  // Standard input, for a question to the person (Invocation::confirm): whether it is a terminal,
  // and its next line without the line feed (nullopt at its end or on a failed read). Unset: not a
  // terminal, so nothing is ever asked.
  std::function<bool()> inputIsTerminal = nullptr;
  std::function<std::optional<std::string>()> readLine = nullptr;
};

// A command line that does not fit the table: exit status 2, the sentence, and the command's usage
// line with where its help is.
struct UsageError {
  std::string sentence;
  std::string_view command;  // empty: no command's, only where the list of commands is
};

class Invocation;

// An option of a command as the usage text explains it.
struct OptionHelp {
  std::string_view option;  // "--name NAME"
  std::string_view text;    // its lines, joined by line feeds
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
  // What the command does, for the usage text: its lines, joined by line feeds.
  std::string_view help = {};
  // Lines computed when the usage text is written, shown after `help` (the clients connect knows).
  std::string (*moreHelp)() = nullptr;
  std::vector<OptionHelp> optionHelp = {};
  // The command's exit statuses, for its help, when they are not the program's (AccessCommands.h).
  std::string_view exitStatus = {};
};

// One command line parsed against its command, and the data directories once a handler has asked
// for them.
class Invocation {
 public:
  Invocation(const Command& command, AccessEnvironment& environment) : command_(command), environment_(environment) {}

  // Fills this invocation from `arguments`, the command line after the program's name, the
  // command's name first. Answers false when --help or -h was asked for. Throws UsageError for an
  // unknown option, an option given twice or without its value, a flag given a value, too many or
  // too few arguments.
  bool parse(const std::vector<std::string>& arguments);

  const Command& command() const { return command_; }
  AccessEnvironment& environment() const { return environment_; }
  std::ostream& out() const { return environment_.out; }
  std::ostream& err() const { return environment_.err; }

  std::optional<std::string> option(std::string_view name) const;
  bool flag(std::string_view name) const { return options_.contains(std::string(name)); }
  const std::vector<std::string>& positionals() const { return positionals_; }

  // The data directories (asked for once). Throws what AccessEnvironment::paths throws.
  const VocoraMCPPaths& paths() const;
  // The data directories when a handler has asked for them, else nullopt.
  const std::optional<VocoraMCPPaths>& pathsIfKnown() const { return paths_; }
  VocoraMCPAuthorizationStore store() const { return VocoraMCPAuthorizationStore(paths(), environment_.clock); }
  // For a command that issues a credential: throws AccessCommandError, saying how to switch it on,
  // when agent access is off. The store would refuse too, but in the words it has for agents.
  void requireAccessOn() const;

  // Asks the person `question` (" [y/N] " is added) on the error stream when standard input is a
  // terminal, and answers whether they answered y or yes (any letter case); any other answer, or
  // the end of the input, is no. Answers nullopt, asking nothing, when standard input is not a
  // terminal.
  std::optional<bool> confirm(std::string_view question) const;

  // The server program a configuration names: --helper, made absolute, or the default, resolved to
  // its real path once, so that the command a client starts and the path whose hash is stored are
  // the same. Throws UsageError for an empty --helper, AccessCommandError when no executable
  // regular file is there.
  std::filesystem::path serverProgram() const;

 private:
  const Command& command_;
  AccessEnvironment& environment_;
  std::map<std::string, std::string> options_;
  std::vector<std::string> positionals_;
  mutable std::optional<VocoraMCPPaths> paths_;
};

// The client identifier `text` names, for the command `invocation` runs. Throws UsageError when it
// is not one.
Uuid clientIdArgument(const std::string& text, const Invocation& invocation);

// Whether `argument` asks for help.
bool isHelp(std::string_view argument);

}  // namespace vocora::access
