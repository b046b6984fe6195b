// The content of access.json and its JSON coding. Internal to the authorization store.
//
// The file is a pretty-printed JSON object with the keys of every object sorted and "/" not
// escaped; optional record members are left out when absent (and read as absent when null);
// instants use the timestamp JSON coding; unknown keys are ignored. Pure functions, safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationRecord.h"

namespace vocora {

struct AccessState {
  std::int64_t schemaVersion = 1;
  bool enabled = false;                                     // agent access is off until switched on
  std::vector<VocoraMCPAuthorizationRecord> authorizations;  // issuance order, revoked ones included
};

// Decodes the bytes of access.json without judging the values. Throws nlohmann::json::exception
// (not JSON, a missing key, a value of the wrong type) or JsonDataCorruptedError (a bad timestamp or
// client identifier, a fractional number where an integer belongs).
AccessState decodeAccessState(std::string_view bytes);

// Checks every rule a stored state must satisfy; throws
// VocoraMCPStorageError::invalidAccessState at the first one broken.
void validateAccessState(const AccessState& state);

// The pretty-printed file content. Throws nlohmann::json::type_error when a text is not UTF-8.
std::string encodeAccessState(const AccessState& state);

}  // namespace vocora
