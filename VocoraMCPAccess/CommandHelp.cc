#include "VocoraMCPAccess/CommandHelp.h"

#include <algorithm>
#include <cctype>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/AuditCommand.h"
#include "VocoraMCPAccess/ConnectionCommands.h"
#include "VocoraMCPAccess/CredentialCommands.h"
#include "VocoraMCPAccess/StatusCommand.h"
#include "VocoraMCPKit/capi/vocora_kit.h"
#include "port/DataFolder.h"

namespace vocora::access {
namespace {

constexpr std::string_view kExitStatus =
    "Exit status: 0 done, 1 refused or failed (nothing is changed), 2 wrong command line.\n";

// `text`'s lines, each after `indent` spaces and ending in a line feed; the first one after
// `first` instead, when given.
std::string indented(std::string_view text, std::size_t indent, std::string_view first = {}) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += start == 0 && !first.empty() ? std::string(first) : std::string(indent, ' ');
    out.append(text.substr(start, end - start));
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

std::string usage(const Command& command) {
  return std::string(command.name) + (command.synopsis.empty() ? "" : " " + std::string(command.synopsis));
}

// The options' lines, each option's name in `indent` and its text from `column` on.
std::string optionLines(const Command& command, std::size_t indent, std::size_t column) {
  std::string text;
  for (const OptionHelp& option : command.optionHelp) {
    text += indented(option.text, column, padded(std::string(indent, ' ') + std::string(option.option), column));
  }
  return text;
}

// A command in the whole usage text: its usage line, with its help beside it when the line is
// short and below it otherwise, then its options.
std::string commandEntry(const Command& command) {
  constexpr std::size_t kHelpColumn = 21;
  constexpr std::size_t kOptionColumn = 27;
  const std::string line = "  " + usage(command);
  std::string text = line.size() + 2 <= kHelpColumn ? indented(command.help, kHelpColumn, padded(line, kHelpColumn))
                                                    : line + "\n" + indented(command.help, kHelpColumn);
  if (command.moreHelp) text += indented(command.moreHelp(), kHelpColumn);
  return text + optionLines(command, 6, kOptionColumn);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours, each one edit.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

const std::vector<const Command*>& allCommands() {
  static const std::vector<const Command*> commands = [] {
    std::vector<const Command*> all;
    for (const auto table : {statusCommands, credentialCommands, connectionCommands, auditCommands}) {
      for (const Command& command : table()) all.push_back(&command);
    }
    return all;
  }();
  return commands;
}

const Command* findCommand(std::string_view name) {
  for (const Command* command : allCommands()) {
    if (command->name == name) return command;
  }
  return nullptr;
}

const std::string& usageText() {
  static const std::string text = [] {
    std::string commands;
    for (const Command* command : allCommands()) commands += commandEntry(*command);
    return "Usage: vocora-mcp-access COMMAND [ARGUMENTS]\n"
           "\n"
           "Manages which AI agents may read your voice-transcript history through the VocoraMCP server.\n"
           "A change reaches running agents at their next request.\n"
           "\n"
           "Commands:\n" +
           commands +
           "\n"
           "Options:\n"
           "  -h, --help         Show this text; after a command, or as 'help COMMAND', that command's.\n"
           "  --version          Show the version.\n"
           "\n" +
           std::string(port::dataFolderRule()) + "\nThe access data lives below it, in OlvaneFennicLorrow/MCP/v1.\n" +
           std::string(kExitStatus) + "status answers 1 also when an entry in a client's file cannot work.\n";
  }();
  return text;
}

std::string commandHelpText(const Command& command) {
  constexpr std::size_t kOptionColumn = 23;
  std::string text = "Usage: " + std::string(kProgram) + " " + usage(command) + "\n\n" + indented(command.help, 0);
  if (command.moreHelp) text += command.moreHelp();
  text += "\nOptions:\n" + optionLines(command, 2, kOptionColumn) +
          padded("  -h, --help", kOptionColumn) + "Show this text.\n\n";
  return text + (command.exitStatus.empty() ? std::string(kExitStatus) : indented(command.exitStatus, 0));
}

std::string usageLines(const Command& command) {
  return "Usage: " + std::string(kProgram) + " " + usage(command) + "\nRun '" + std::string(kProgram) + " help " +
         std::string(command.name) + "' for more.\n";
}

std::string versionText() { return std::string(kProgram) + " " + VOCORA_KIT_VERSION + "\n"; }

std::vector<std::string_view> nearestCommands(std::string_view typed) {
  std::vector<std::string_view> names;
  for (const Command* command : allCommands()) names.push_back(command->name);
  names.push_back("help");
  const std::string wanted = lowered(typed);

  std::vector<std::string_view> beginning;
  if (wanted.size() >= 2) {
    std::copy_if(names.begin(), names.end(), std::back_inserter(beginning),
                 [&](std::string_view name) { return name.starts_with(wanted) && name != wanted; });
  }
  if (!beginning.empty()) return beginning;

  std::vector<std::string_view> nearest;
  std::size_t best = std::min<std::size_t>(2, wanted.empty() ? 0 : wanted.size() - 1);
  for (std::string_view name : names) {
    const std::size_t distance = editDistance(wanted, name);
    if (distance > best) continue;
    if (distance < best) nearest.clear();
    best = distance;
    nearest.push_back(name);
  }
  return nearest;
}

std::string notACommand(std::string_view typed) {
  std::string sentence = inQuotes(typed) + " is not a command";
  const std::vector<std::string_view> nearest = nearestCommands(typed);
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    sentence += i == 0 ? "; did you mean " : i + 1 == nearest.size() ? " or " : ", ";
    sentence += "\"" + std::string(nearest[i]) + "\"";
  }
  return sentence + (nearest.empty() ? "." : "?") + " Run '" + std::string(kProgram) +
         " --help' for the list of commands.";
}

}  // namespace vocora::access
