#include "VocoraMCPAccess/clientconfig/ClientConfigEdit.h"

#include <nlohmann/json.hpp>

#include "VocoraMCPAccess/clientconfig/JsonEdit.h"
#include "VocoraMCPAccess/clientconfig/TomlEdit.h"
#include "VocoraMCPAccess/clientconfig/YamlEdit.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Continue reads its config.yaml only with a name and a version; these are what its own first run
// writes into a new one.
constexpr std::string_view kContinueNewFile = "name: Main Config\nversion: 1.0.0\nschema: v1\n";

JsonMemberPath memberPath(const AgentClient& client) {
  return {client.container, AppDataNamespace::mcpServerName};
}

YamlListItem listItem(const AgentClient& client) { return {client.container.front(), AppDataNamespace::mcpServerName}; }

YamlMappingEntry mappingEntry(const AgentClient& client) {
  return {client.container.front(), AppDataNamespace::mcpServerName};
}

// Goose's extension entry: what its reader requires (enabled; type, name, cmd, args; envs of
// strings), in the order Goose writes them, and the timeout Goose gives a new extension.
nlohmann::ordered_json gooseEntry(const VocoraMCPIntegrationConfig& config) {
  return {{"enabled", true},
          {"type", "stdio"},
          {"name", AppDataNamespace::mcpServerName},
          {"cmd", config.command()},
          {"args", config.arguments()},
          {"envs", config.environment()},
          {"timeout", 300}};
}

// Continue's item, its members in the order its documentation writes them.
nlohmann::ordered_json continueEntry(const VocoraMCPIntegrationConfig& config) {
  return {{"name", AppDataNamespace::mcpServerName},
          {"command", config.command()},
          {"args", config.arguments()},
          {"env", config.environment()}};
}

// The entry in the client's shape. Keys come sorted, as in every JSON the system writes.
json renderedEntry(const AgentClient& client, const VocoraMCPIntegrationConfig& config) {
  if (client.shape == EntryShape::opencode) {
    json command = json::array({config.command()});
    for (const std::string& argument : config.arguments()) command.push_back(argument);
    return {{"type", "local"}, {"command", command}, {"environment", config.environment()}, {"enabled", true}};
  }
  json entry = {{"command", config.command()}, {"args", config.arguments()}, {"env", config.environment()}};
  if (client.shape == EntryShape::typedLocal) entry["type"] = "local";
  if (client.shape == EntryShape::typedStdio) entry["type"] = "stdio";
  if (client.shape == EntryShape::zedCustom) entry["source"] = "custom";
  return entry;
}

std::vector<std::string> strings(const json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::map<std::string, std::string> stringMembers(const json& object) {
  std::map<std::string, std::string> out;
  if (!object.is_object()) return out;
  for (const auto& [name, value] : object.items()) {
    if (value.is_string()) out[name] = value.get<std::string>();
  }
  return out;
}

std::string stringOr(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

ServerEntry entryFrom(const AgentClient& client, const json& entry) {
  ServerEntry read;
  const json none;
  const auto member = [&](const json& object, const char* key) -> const json& {
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
  };
  if (client.shape == EntryShape::gooseYAML) {
    read.command = stringOr(member(entry, "cmd"));
    read.arguments = strings(member(entry, "args"));
    read.environment = stringMembers(member(entry, "envs"));
    return read;
  }
  if (client.shape == EntryShape::opencode) {
    std::vector<std::string> command = strings(member(entry, "command"));
    if (!command.empty()) {
      read.command = command.front();
      read.arguments.assign(command.begin() + 1, command.end());
    }
    read.environment = stringMembers(member(entry, "environment"));
    return read;
  }
  // Zed before its flat form: "command": {"path", "args", "env"}.
  const json& command = member(entry, "command");
  const json& source = command.is_object() ? command : entry;
  read.command = stringOr(command.is_object() ? member(command, "path") : command);
  read.arguments = strings(member(source, "args"));
  read.environment = stringMembers(member(source, "env"));
  return read;
}

}  // namespace

std::optional<ServerEntry> serverEntryIn(const AgentClient& client, std::string_view text, const fs::path& file) {
  if (client.shape == EntryShape::codexTOML) return tomlServerEntry(text, file);
  const std::optional<json> entry =
      client.shape == EntryShape::continueYAML ? yamlListItem(text, listItem(client), file)
      : client.shape == EntryShape::gooseYAML  ? yamlMappingEntry(text, mappingEntry(client), file)
                                               : jsonMember(text, memberPath(client), file);
  if (!entry) return std::nullopt;
  return entryFrom(client, *entry);
}

std::string withServerEntry(const AgentClient& client, std::string_view text, const VocoraMCPIntegrationConfig& config,
                            const fs::path& file, AddedWithEntry* added) {
  AddedWithEntry ignored;
  AddedWithEntry& answer = added != nullptr ? *added : ignored;
  answer = {};
  if (client.shape == EntryShape::codexTOML) {
    answer.tomlSeparator.emplace();
    return tomlWithServer(text, config, file, &*answer.tomlSeparator);
  }
  if (client.shape == EntryShape::continueYAML) {
    return yamlWithListItem(text, listItem(client), continueEntry(config), kContinueNewFile, file);
  }
  if (client.shape == EntryShape::gooseYAML) {
    return yamlWithMappingEntry(text, mappingEntry(client), gooseEntry(config), file);
  }
  nlohmann::ordered_json newFile = nlohmann::ordered_json::object();
  if (!client.schema.empty()) newFile["$schema"] = client.schema;
  return jsonWithMember(text, memberPath(client), renderedEntry(client, config), newFile, file, &answer.json);
}

std::string withoutServerEntry(const AgentClient& client, std::string_view text, const fs::path& file,
                               const AddedWithEntry& added) {
  if (client.shape == EntryShape::codexTOML) return tomlWithoutServer(text, file, added.tomlSeparator);
  if (client.shape == EntryShape::continueYAML) return yamlWithoutListItem(text, listItem(client), file);
  if (client.shape == EntryShape::gooseYAML) return yamlWithoutMappingEntry(text, mappingEntry(client), file);
  return jsonWithoutMember(text, memberPath(client), file, added.json);
}

}  // namespace vocora::access
