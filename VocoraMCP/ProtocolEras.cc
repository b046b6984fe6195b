#include "VocoraMCP/ProtocolEras.h"

#include <algorithm>
#include <iterator>

namespace vocora::server {
namespace {

using nlohmann::json;

constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kClientInfoKey = "io.modelcontextprotocol/clientInfo";

// What each era allows. A method missing from an era's column is answered "Method not found" there.
struct MethodEntry {
  std::string_view name;
  SessionMethod method;
  bool legacy;
  bool modern;
};
constexpr MethodEntry kMethods[] = {
    {"initialize", SessionMethod::initialize, true, false},
    {"ping", SessionMethod::ping, true, false},
    {"server/discover", SessionMethod::discover, false, true},
    {"tools/list", SessionMethod::listTools, true, true},
    {"tools/call", SessionMethod::callTool, true, true},
};

const MethodEntry* methodEntry(std::string_view name) {
  const auto it = std::find_if(std::begin(kMethods), std::end(kMethods), [&](const MethodEntry& e) { return e.name == name; });
  return it == std::end(kMethods) ? nullptr : &*it;
}

const json* metadata(const json& params) {
  const auto it = params.find("_meta");
  return it != params.end() && it->is_object() ? &*it : nullptr;
}

json invalidParams(std::string message) { return {{"code", -32602}, {"message", std::move(message)}}; }

}  // namespace

const std::set<std::string, std::less<>>& supportedProtocolVersions() {
  static const std::set<std::string, std::less<>> versions = {std::string(kDefaultProtocolVersion), "2025-06-18",
                                                              "2025-03-26", "2024-11-05", "2024-10-07"};
  return versions;
}

const json& perRequestProtocolVersions() {
  static const json versions = json::array({kModernProtocolVersion});
  return versions;
}

ProtocolEra requestEra(std::string_view method, const json& params) {
  if (const json* meta = metadata(params)) {
    for (std::string_view key : {kProtocolVersionKey, kClientCapabilitiesKey, kClientInfoKey}) {
      if (meta->contains(key)) return ProtocolEra::modern;
    }
  }
  const MethodEntry* entry = methodEntry(method);
  return entry != nullptr && entry->modern && !entry->legacy ? ProtocolEra::modern : ProtocolEra::legacy;
}

std::optional<SessionMethod> sessionMethod(ProtocolEra era, std::string_view name) {
  const MethodEntry* entry = methodEntry(name);
  if (entry == nullptr || !(era == ProtocolEra::legacy ? entry->legacy : entry->modern)) return std::nullopt;
  return entry->method;
}

std::optional<json> modernMetadataError(const json& params) {
  static const json kNoMetadata = json::object();
  const json* found = metadata(params);
  const json& meta = found != nullptr ? *found : kNoMetadata;
  const auto version = meta.find(kProtocolVersionKey);
  if (version == meta.end() || !version->is_string()) {
    return invalidParams("Invalid params: _meta must name the protocol version in io.modelcontextprotocol/protocolVersion");
  }
  // The version comes first: the keys a request needs are those of the version it names.
  if (*version != kModernProtocolVersion) {
    return json{{"code", -32022},
                {"message", "Unsupported protocol version"},
                {"data", {{"supported", perRequestProtocolVersions()}, {"requested", *version}}}};
  }
  const auto capabilities = meta.find(kClientCapabilitiesKey);
  if (capabilities == meta.end() || !capabilities->is_object()) {
    return invalidParams("Invalid params: _meta must carry the client's capabilities in io.modelcontextprotocol/clientCapabilities");
  }
  return std::nullopt;
}

}  // namespace vocora::server
