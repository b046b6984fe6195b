// Builders of access.json content for tests: a valid state as JSON, ready to be broken one member at
// a time, and a writer that puts it where the authorization store looks for it.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace vocora::testing {

// A valid active record: clientId 00000000-0000-4000-8000-<n as 12 hex digits> (upper-case),
// displayName "Client <n>", tokenHash the SHA-256 of accessToken(n), createdAt
// 2025-03-01T08:15:30.250Z, no optional members.
nlohmann::json makeAccessRecord(int n);

// The client identifier and the token of makeAccessRecord(n).
std::string accessClientId(int n);
std::string accessToken(int n);

// {"authorizations": records, "enabled": enabled, "schemaVersion": 1}.
nlohmann::json makeAccessState(bool enabled, const nlohmann::json& records = nlohmann::json::array());

// Writes `state` pretty-printed as accessRoot/access.json, creating directories; answers the path.
std::filesystem::path writeAccessState(const std::filesystem::path& accessRoot, const nlohmann::json& state);

}  // namespace vocora::testing
