// The values of the credential store: one issued credential as stored in access.json, and the
// results of issuing one, the only values that carry a plain access token.
//
// Plain values: copyable, comparable, safe to hand between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VocoraMCPKit/common/Uuid.h"

namespace vocora {

// The one scope a credential grants.
inline constexpr std::string_view kTranscriptsReadAllScope = "transcripts.read.all";

// One issued credential. Instants are seconds relative to 2001-01-01T00:00:00Z.
struct VocoraMCPAuthorizationRecord {
  Uuid clientId;                                         // unique within the file
  std::string displayName;                               // 1 to 100 characters
  std::optional<std::string> integrationIdentifier;      // 1 to 50 of a-z, 0-9, "-"
  std::string scope;                                     // always kTranscriptsReadAllScope
  std::string tokenHash;                                 // sha256Hex of the token
  std::optional<std::string> helperExecutablePathHash;   // sha256Hex of the resolved helper path
  double createdAt = 0;
  std::optional<double> revokedAt;                       // absent while the credential is active

  bool isActive() const noexcept { return !revokedAt.has_value(); }
  friend bool operator==(const VocoraMCPAuthorizationRecord&, const VocoraMCPAuthorizationRecord&) = default;
};

// What issuing a credential hands back to the host application: the record's public part and the
// plain token, which is stored nowhere.
struct VocoraMCPCreatedAuthorization {
  Uuid clientId;
  std::string displayName;                           // trimmed, as stored
  std::optional<std::string> integrationIdentifier;  // as given
  std::string scope;
  std::string token;                                 // 43 characters of base64url, no padding
  double createdAt = 0;

  friend bool operator==(const VocoraMCPCreatedAuthorization&, const VocoraMCPCreatedAuthorization&) = default;
};

// What issuing a credential in place of an integration's active one hands back: the new credential
// and the identifier of the one it replaced, if the integration had one.
struct VocoraMCPReissuedAuthorization {
  VocoraMCPCreatedAuthorization created;
  std::optional<Uuid> revokedClientId;

  friend bool operator==(const VocoraMCPReissuedAuthorization&, const VocoraMCPReissuedAuthorization&) = default;
};

}  // namespace vocora
