// The commands of `vocora-mcp-access` as one list, and what the program tells people about them: the
// whole usage text (`--help`), one command's own help (`help CONNECT`, `connect --help`), the usage
// line shown beside a wrong command line, the version, and the commands a mistyped name probably
// meant.
//
// The texts are written from the commands' rows (CommandLine.h), so a row's help is said in one
// place. runAccessCommand calls these; nothing here touches the disk. Pure functions over static
// tables, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPAccess/CommandLine.h"

namespace vocora::access {

// Every command, in the order the usage text lists them.
const std::vector<const Command*>& allCommands();

// The command named exactly `name`, or nullptr.
const Command* findCommand(std::string_view name);

// The whole usage text: every command with its help and options, then the program's options, the
// data folder's rule and the exit statuses.
const std::string& usageText();

// One command's own help: its usage line, what it does, its options and its exit statuses.
std::string commandHelpText(const Command& command);

// "Usage: vocora-mcp-access NAME SYNOPSIS" and a line saying where the command's help is, each
// ending in a line feed.
std::string usageLines(const Command& command);

// "vocora-mcp-access VERSION", the version of the build, ending in a line feed.
std::string versionText();

// The command names `typed` probably meant, in the usage text's order: those it begins (2
// characters at least), else those nearest to it by edit distance (letters swapped, added, left out
// or changed, case ignored) when at most 2 edits and fewer than its length; "help" counts as a
// command. Empty when none is near.
std::vector<std::string_view> nearestCommands(std::string_view typed);

// The sentence for a name that is no command: `"stauts" is not a command; did you mean "status"?
// Run 'vocora-mcp-access --help' for the list of commands.`
std::string notACommand(std::string_view typed);

}  // namespace vocora::access
