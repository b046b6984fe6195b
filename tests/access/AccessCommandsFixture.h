// A fixture that runs vocora-mcp-access commands in this process over a temporary data home, a
// temporary home folder for the clients' configuration files, and a made-up environment, so that
// neither the machine's real files nor the test process's own environment take part. The home
// folder's per-user data folder is a link to the data home, so that a server a client starts with
// HOME alone reads the same access data as the commands. Standard input is a terminal when
// `terminal_` says so, and its lines are `answers_`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VocoraMCPAccess/AccessCommands.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/TempDir.h"

namespace vocora::access {

class AccessCommandsTest : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  AccessCommandsTest() {
    testing::writeFile(helper_, "#!/bin/sh\n");
    std::filesystem::permissions(helper_, std::filesystem::perms(0755));
    variables() = {{"HOME", homeFolder_.path().string()}};
    const std::filesystem::path dataFolder = VocoraMCPPaths::applicationSupportDirectory(lookUp);
    std::filesystem::create_directories(dataFolder.parent_path());
    std::filesystem::create_directory_symlink(home_.path(), dataFolder);
  }
  ~AccessCommandsTest() override { variables().clear(); }

  // The environment the commands see; HOME is the temporary home folder.
  static std::map<std::string, std::string>& variables() {
    static std::map<std::string, std::string> variables;
    return variables;
  }
  static const char* lookUp(const char* name) {
    const auto found = variables().find(name);
    return found == variables().end() ? nullptr : found->second.c_str();
  }

  Outcome run(const std::vector<std::string>& arguments, std::ostream* out = nullptr) {
    std::ostringstream captured, err;
    AccessEnvironment environment{[this] { return home_.paths(); }, [this] { return helper_; },
                                  out != nullptr ? *out : captured, err, [this] { return now_; }, lookUp};
    environment.inputIsTerminal = [this] { return terminal_; };
    environment.readLine = [this]() -> std::optional<std::string> {
      ++linesRead_;
      if (answers_.empty()) return std::nullopt;
      std::string line = answers_.front();
      answers_.erase(answers_.begin());
      return line;
    };
    const int status = runAccessCommand(arguments, environment);
    return {status, captured.str(), err.str()};
  }

  VocoraMCPAuthorizationStore store() const { return VocoraMCPAuthorizationStore(home_.paths()); }
  std::filesystem::path stateFile() const { return home_.paths().accessRoot / "access.json"; }
  std::string stateBytes() const {
    return std::filesystem::exists(stateFile()) ? testing::readFile(stateFile()) : "(no file)";
  }
  std::string accessRoot() const { return home_.paths().accessRoot.string(); }
  std::filesystem::path home() const { return homeFolder_.path(); }

  // What status lists for the clients when none has a file, and its last line then.
  std::string noClients() const {
    const std::string h = home().string();
    return "Clients:\n"
           "  claude-desktop  no file                    " + h + "/.config/Claude/claude_desktop_config.json\n"
           "  claude-code     no file                    " + h + "/.claude.json\n"
           "  cursor          no file                    " + h + "/.cursor/mcp.json\n"
           "  gemini          no file                    " + h + "/.gemini/settings.json\n"
           "  qwen            no file                    " + h + "/.qwen/settings.json\n"
           "  codex           no file                    " + h + "/.codex/config.toml\n"
           "  vscode          no file                    " + h + "/.config/Code/User/mcp.json\n"
           "  windsurf        no file                    " + h + "/.codeium/windsurf/mcp_config.json\n"
           "  zed             no file                    " + h + "/.config/zed/settings.json\n"
           "  cline           no file                    " + h + "/.cline/data/settings/cline_mcp_settings.json\n"
           "  opencode        no file                    " + h + "/.config/opencode/opencode.json\n"
           "  lm-studio       no file                    " + h + "/.lmstudio/mcp.json\n"
           "  copilot         no file                    " + h + "/.copilot/mcp-config.json\n"
           "  amp             no file                    " + h + "/.config/amp/settings.json\n"
           "  kilo            no file                    " + h + "/.config/kilo/kilo.jsonc\n"
           "  continue        no file                    " + h + "/.continue/config.yaml\n" + rooLine("roo-vscode", "Code") +
           rooLine("roo-cursor", "Cursor") + rooLine("roo-windsurf", "Windsurf") + rooLine("roo-vscodium", "VSCodium") +
           rooLine("roo-insiders", "Code - Insiders") +
           "  goose           no file                    " + h + "/.config/goose/config.yaml\n"
           "No client's file holds the server's entry; 'vocora-mcp-access connect' lists the clients set up here.\n";
  }

  // Roo Code's line of status in `editor`'s storage, without its file.
  std::string rooLine(std::string identifier, const std::string& editor) const {
    identifier.resize(16, ' ');
    return "  " + identifier + "no file                    " + home().string() + "/.config/" + editor +
           "/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json\n";
  }

  testing::DataHome home_;
  testing::TempDir programs_;
  testing::TempDir homeFolder_;
  std::filesystem::path helper_ = programs_ / "VocoraMCP";
  double now_ = *parseTimestamp("2025-03-01T08:15:30.250Z");
  bool terminal_ = false;
  std::vector<std::string> answers_;
  int linesRead_ = 0;
};

}  // namespace vocora::access
