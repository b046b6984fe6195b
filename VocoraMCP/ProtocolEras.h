// The two eras of the Model Context Protocol that the session speaks, and what each one allows.
//
// Legacy (revisions 2024-10-07 to 2025-11-25): a client opens with `initialize`, whose negotiated
// version the session keeps, and later requests carry no version. Modern (2026-07-28): there is no
// handshake; every request names its protocol version and the client's capabilities (and, if it
// likes, its identity) under the `io.modelcontextprotocol/` keys of `params._meta`, and is served on
// its own, without any state of the stream. Each request is judged by what it carries, so one
// stream may hold requests of both eras. The client identity a modern request carries is not
// verified and decides nothing: the credentials the server was started with do.
//
// Everything here is constant; safe to use from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vocora::server {

enum class ProtocolEra { legacy, modern };

// The methods the session answers itself or hands to the tool calls.
enum class SessionMethod { initialize, ping, discover, listTools, callTool };

inline constexpr std::string_view kModernProtocolVersion = "2026-07-28";

// The revision a session holds until a handshake agrees on another, and so the answer to a first
// `initialize` that asks for a revision not negotiated: the newest legacy one.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";

// The five revisions `initialize` negotiates, all of the legacy era, kDefaultProtocolVersion among
// them.
const std::set<std::string, std::less<>>& supportedProtocolVersions();

// The revisions a request may name in `params._meta`: the modern one alone. `server/discover`
// names them as its `supportedVersions`, the versions a client picks from for its later requests,
// and the error for an unsupported version names them as the ones to retry with; a legacy revision
// named there would only be refused again, since those are reached through `initialize`.
const nlohmann::json& perRequestProtocolVersions();

// The era of a request for `method` with `params` (an object): modern when `params._meta` is an
// object holding one of the per-request protocol keys, or when only the modern era has the method
// (a `server/discover` without them is a modern request that lacks its metadata); legacy otherwise.
ProtocolEra requestEra(std::string_view method, const nlohmann::json& params);

// The method `name` stands for in `era`, or nullopt when that era has no such method.
std::optional<SessionMethod> sessionMethod(ProtocolEra era, std::string_view name);

// For a modern request's `params`: nullopt when its metadata names the modern version and carries
// the client's capabilities, else the JSON-RPC error object to answer with: -32602 when a required
// key is missing or of the wrong type, -32022 (with perRequestProtocolVersions() as the supported
// ones, and the requested version) when the version named is not the modern one.
std::optional<nlohmann::json> modernMetadataError(const nlohmann::json& params);

}  // namespace vocora::server
