// The two renderings of a client configuration, read back by real parsers: the JSON snippet with
// nlohmann::json and the Codex TOML section with toml++. Whatever the token, display name and
// helper path hold, both must parse and give back exactly the command, arguments and environment
// the configuration was made from.
//
// Then the edit of a client's file: the rest of the input is the file's text, and the client is
// chosen by the display name's length. Connecting, connecting again with another token and
// disconnecting either refuse with a sentence, or leave a file that holds exactly the entry asked
// for (or none); disconnecting after either connection gives the same bytes. A file without our
// entry is given back, byte for byte, by disconnecting with what connecting answered it added
// (JSON, TOML) or, for Continue's and Goose's YAML, which are edited by whole lines, when it held
// settings; in YAML the text also stays in one piece around what is added.
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ClientConfigEdit.h"
#include "VocoraMCPAccess/clientconfig/ConfigText.h"
#include "VocoraMCPAccess/clientconfig/YamlDocument.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

using nlohmann::json;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The next field of `rest`, up to a line feed.
std::string_view field(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view value = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return value;
}

// Whether the file's entry is the one `config` renders.
bool holds(const std::optional<vocora::access::ServerEntry>& entry, const vocora::VocoraMCPIntegrationConfig& config) {
  return entry && entry->command == config.command() && entry->arguments == config.arguments() &&
         entry->environment == config.environment();
}

// Whether `after` is `before` with text added at one place.
bool addedAtOnePlace(std::string_view before, std::string_view after) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return prefix + suffix == before.size();
}

// Whether the YAML `text` holds settings: a mapping at its top.
bool holdsSettings(std::string_view text, const std::filesystem::path& file) {
  const vocora::access::YamlDocument document = vocora::access::readYaml(text, file);
  return document.root && document.root->kind == vocora::access::YamlNode::Kind::mapping;
}

void checkFileEdits(std::string_view text, const vocora::VocoraMCPIntegrationConfig& config,
                    const vocora::VocoraMCPIntegrationConfig& again, std::size_t pick) {
  using namespace vocora::access;
  const AgentClient& client = agentClients()[pick % agentClients().size()];
  const std::filesystem::path file = "/home/fuzz/settings";
  std::string connected;
  AddedWithEntry added;
  try {
    connected = withServerEntry(client, text, config, file, &added);
  } catch (const AccessCommandError&) {
    return;  // refused with a sentence: nothing to check further
  }
  const bool yaml = client.shape == EntryShape::continueYAML || client.shape == EntryShape::gooseYAML;
  if (!isBlank(text) && !serverEntryIn(client, text, file)) {
    if (!yaml) {
      require(withoutServerEntry(client, connected, file, added) == text);
    } else {
      require(addedAtOnePlace(text, connected));
      if (holdsSettings(text, file)) require(withoutServerEntry(client, connected, file) == text);
    }
  }
  require(holds(serverEntryIn(client, connected, file), config));
  const std::string reconnected = withServerEntry(client, connected, again, file);
  require(holds(serverEntryIn(client, reconnected, file), again));
  const std::string disconnected = withoutServerEntry(client, reconnected, file);
  require(!serverEntryIn(client, disconnected, file));
  require(withoutServerEntry(client, connected, file) == disconnected);
  require(withoutServerEntry(client, disconnected, file) == disconnected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string token(field(rest));
  const std::string path = "/" + std::string(field(rest));
  const std::string name(field(rest));
  // The token is base64url in practice; any text is allowed here, but a path cannot hold NUL.
  if (!vocora::text::isValidUtf8(token) || path.find('\0') != std::string::npos) return 0;

  vocora::VocoraMCPCreatedAuthorization created;
  created.clientId = *vocora::Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
  created.displayName = name;
  created.scope = "transcripts.read.all";
  created.token = token;
  std::optional<vocora::VocoraMCPIntegrationConfig> config;
  try {
    config.emplace(created, path);
  } catch (const vocora::VocoraMCPAuthorizationError& error) {
    require(error.value() == vocora::VocoraMCPAuthorizationError::encodingFailed && !vocora::text::isValidUtf8(path));
    return 0;
  }
  require(config->command() == path);
  const std::string clientId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

  const json snippet = json::parse(config->standardJSON());
  const json& server = snippet.at("mcpServers").at("olvane_fennic_lorrow_history");
  require(snippet.size() == 1 && snippet["mcpServers"].size() == 1 && server.size() == 3);
  require(server.at("command") == path && server.at("args") == json::array({"serve"}));
  require(server.at("env") == json{{"VOCORA_MCP_ACCESS_TOKEN", token}, {"VOCORA_MCP_CLIENT_ID", clientId}});

  const toml::table table = toml::parse(config->codexTOML());
  const toml::table* section = table["mcp_servers"]["olvane_fennic_lorrow_history"].as_table();
  require(section != nullptr && table.size() == 1 && section->size() == 3);
  require((*section)["command"].value<std::string>() == path);
  const toml::array* args = (*section)["args"].as_array();
  require(args != nullptr && args->size() == 1 && (*args)[0].value<std::string>() == "serve");
  const toml::table* env = (*section)["env"].as_table();
  require(env != nullptr && env->size() == 2);
  require((*env)["VOCORA_MCP_CLIENT_ID"].value<std::string>() == clientId);
  require((*env)["VOCORA_MCP_ACCESS_TOKEN"].value<std::string>() == token);

  created.token = token + "-again";
  checkFileEdits(rest, *config, vocora::VocoraMCPIntegrationConfig(created, path), name.size());
  return 0;
}
