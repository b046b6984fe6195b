#include "VocoraMCPAccess/AgentClients.h"

#include <array>
#include <cstdlib>
#include <string>

#include "VocoraMCPAccess/AccessCommands.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

constexpr std::array<AgentClient, 6> kClients = {{
    {"claude-desktop", "Claude Desktop", ClientFileFormat::mcpServersJSON},
    {"claude-code", "Claude Code", ClientFileFormat::mcpServersJSON},
    {"cursor", "Cursor", ClientFileFormat::mcpServersJSON},
    {"gemini", "Gemini CLI", ClientFileFormat::mcpServersJSON},
    {"qwen", "Qwen Code", ClientFileFormat::mcpServersJSON},
    {"codex", "Codex", ClientFileFormat::codexTOML},
}};

const char* absoluteVariable(VocoraMCPPaths::EnvironmentLookup getenv, const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::span<const AgentClient> agentClients() { return kClients; }

const AgentClient* findAgentClient(std::string_view identifier) {
  for (const AgentClient& client : kClients) {
    if (client.identifier == identifier) return &client;
  }
  return nullptr;
}

fs::path configurationFile(const AgentClient& client, VocoraMCPPaths::EnvironmentLookup getenv) {
  if (getenv == nullptr) getenv = [](const char* name) -> const char* { return std::getenv(name); };
  const auto home = [&] {
    const char* value = absoluteVariable(getenv, "HOME");
    if (value == nullptr) {
      throw AccessCommandError("No home folder is known, so the configuration file of " +
                               std::string(client.identifier) + " cannot be found; set HOME to an absolute path.");
    }
    return fs::path(value);
  };
  const std::string_view id = client.identifier;
  if (id == "claude-desktop") {
#if defined(__APPLE__)
    return home() / "Library" / "Application Support" / "Claude" / "claude_desktop_config.json";
#else
    const char* configHome = absoluteVariable(getenv, "XDG_CONFIG_HOME");
    return (configHome != nullptr ? fs::path(configHome) : home() / ".config") / "Claude" / "claude_desktop_config.json";
#endif
  }
  if (id == "claude-code") return home() / ".claude.json";
  if (id == "cursor") return home() / ".cursor" / "mcp.json";
  if (id == "gemini") return home() / ".gemini" / "settings.json";
  if (id == "qwen") return home() / ".qwen" / "settings.json";
  // Codex itself takes a relative CODEX_HOME against its working directory.
  const char* codexHome = getenv("CODEX_HOME");
  return (codexHome != nullptr && codexHome[0] != '\0' ? fs::absolute(codexHome) : home() / ".codex") / "config.toml";
}

}  // namespace vocora::access
