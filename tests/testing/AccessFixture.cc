#include "tests/testing/AccessFixture.h"

#include <cstdio>

#include "VocoraMCPKit/authorization/Credentials.h"
#include "tests/testing/TempDir.h"

namespace vocora::testing {

std::string accessClientId(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012X", static_cast<unsigned>(n));
  return id;
}

std::string accessToken(int n) {
  std::string token = "test-token-" + std::to_string(n);
  token.resize(43, 'x');
  return token;
}

nlohmann::json makeAccessRecord(int n) {
  return {{"clientId", accessClientId(n)},
          {"displayName", "Client " + std::to_string(n)},
          {"scope", "transcripts.read.all"},
          {"tokenHash", sha256Hex(accessToken(n))},
          {"createdAt", "2025-03-01T08:15:30.250Z"}};
}

nlohmann::json makeAccessState(bool enabled, const nlohmann::json& records) {
  return {{"authorizations", records}, {"enabled", enabled}, {"schemaVersion", 1}};
}

std::filesystem::path writeAccessState(const std::filesystem::path& accessRoot, const nlohmann::json& state) {
  const std::filesystem::path file = accessRoot / "access.json";
  writeFile(file, state.dump(2));
  return file;
}

}  // namespace vocora::testing
