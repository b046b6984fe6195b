#include "VocoraMCPKit/authorization/AccessState.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <set>

#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/history/TimestampJson.h"

namespace vocora {
namespace {

using nlohmann::json;

// get<int64_t> would take a boolean as 0 or 1 and cut 1.5 to 1; only whole numbers are integers.
std::int64_t integerValue(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) return static_cast<std::int64_t>(d);
    throw JsonDataCorruptedError("Parsed JSON number does not fit in an integer.");
  }
  throw JsonDataCorruptedError("Expected an integer.");
}

VocoraMCPAuthorizationRecord decodeRecord(const json& object) {
  if (!object.is_object()) throw JsonDataCorruptedError("Expected an authorization record.");
  VocoraMCPAuthorizationRecord record;
  const std::optional<Uuid> clientId = Uuid::parse(object.at("clientId").get_ref<const std::string&>());
  if (!clientId) throw JsonDataCorruptedError("Attempted to decode a UUID from an invalid UUID string.");
  record.clientId = *clientId;
  record.displayName = object.at("displayName").get<std::string>();
  if (const json* v = optionalMember(object, "integrationIdentifier")) record.integrationIdentifier = v->get<std::string>();
  record.scope = object.at("scope").get<std::string>();
  record.tokenHash = object.at("tokenHash").get<std::string>();
  if (const json* v = optionalMember(object, "helperExecutablePathHash")) {
    record.helperExecutablePathHash = v->get<std::string>();
  }
  record.createdAt = timestampFromJson(object.at("createdAt"));
  if (const json* v = optionalMember(object, "revokedAt")) record.revokedAt = timestampFromJson(*v);
  return record;
}

json encodeRecord(const VocoraMCPAuthorizationRecord& record) {
  json object = json::object();
  object["clientId"] = record.clientId.upperText();
  object["displayName"] = record.displayName;
  if (record.integrationIdentifier) object["integrationIdentifier"] = *record.integrationIdentifier;
  object["scope"] = record.scope;
  object["tokenHash"] = record.tokenHash;
  if (record.helperExecutablePathHash) object["helperExecutablePathHash"] = *record.helperExecutablePathHash;
  object["createdAt"] = timestampToJson(record.createdAt);
  if (record.revokedAt) object["revokedAt"] = timestampToJson(*record.revokedAt);
  return object;
}

[[noreturn]] void throwInvalidAccessState() {
  throw VocoraMCPStorageError(VocoraMCPStorageError::invalidAccessState);
}

}  // namespace

AccessState decodeAccessState(std::string_view bytes) {
  const json document = json::parse(bytes);
  if (!document.is_object()) throw JsonDataCorruptedError("Expected the access state object.");
  AccessState state;
  state.schemaVersion = integerValue(document.at("schemaVersion"));
  state.enabled = document.at("enabled").get<bool>();
  const json& records = document.at("authorizations");
  if (!records.is_array()) throw JsonDataCorruptedError("Expected an array of authorizations.");
  state.authorizations.reserve(records.size());
  for (const json& record : records) state.authorizations.push_back(decodeRecord(record));
  return state;
}

void validateAccessState(const AccessState& state) {
  if (state.schemaVersion != 1) throwInvalidAccessState();
  std::set<Uuid> seen;
  for (const VocoraMCPAuthorizationRecord& record : state.authorizations) {
    if (!seen.insert(record.clientId).second) throwInvalidAccessState();
    if (record.displayName.empty() || !text::graphemeCountAtMost(record.displayName, 100)) {
      throwInvalidAccessState();
    }
    if (record.integrationIdentifier && !isValidIntegrationIdentifier(*record.integrationIdentifier)) {
      throwInvalidAccessState();
    }
    if (record.scope != kTranscriptsReadAllScope) throwInvalidAccessState();
    if (!isLowerHexSha256(record.tokenHash)) throwInvalidAccessState();
    if (record.helperExecutablePathHash && !isLowerHexSha256(*record.helperExecutablePathHash)) {
      throwInvalidAccessState();
    }
    if (record.revokedAt && *record.revokedAt < record.createdAt) throwInvalidAccessState();
    // An instant whose text would not read back (a clock beyond the year 9999) must never be written.
    if (!hasFourDigitYear(record.createdAt) || (record.revokedAt && !hasFourDigitYear(*record.revokedAt))) {
      throwInvalidAccessState();
    }
  }
}

std::string encodeAccessState(const AccessState& state) {
  json records = json::array();
  for (const VocoraMCPAuthorizationRecord& record : state.authorizations) records.push_back(encodeRecord(record));
  json document = json::object();
  document["authorizations"] = std::move(records);
  document["enabled"] = state.enabled;
  document["schemaVersion"] = state.schemaVersion;
  // nlohmann::json keeps object keys sorted and never escapes "/".
  return document.dump(2);
}

}  // namespace vocora
