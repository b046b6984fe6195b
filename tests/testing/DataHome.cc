#include "tests/testing/DataHome.h"

#include <algorithm>
#include <sstream>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"

namespace vocora::testing {

DataHome::DataHome() : paths_{AppDataNamespace::transcriptRoot(dir_.path()), AppDataNamespace::mcpAccessRoot(dir_.path())} {}

IssuedCredential DataHome::issue(const std::string& name) {
  VocoraMCPAuthorizationStore store(paths_);
  store.setEnabled(true);
  const VocoraMCPCreatedAuthorization created = store.createAuthorization(name, std::nullopt, std::nullopt);
  return {created.clientId.lowerText(), created.token};
}

void DataHome::revoke(const std::string& clientId) {
  VocoraMCPAuthorizationStore(paths_).revokeAuthorization(*Uuid::parse(clientId));
}

void DataHome::setEnabled(bool enabled) { VocoraMCPAuthorizationStore(paths_).setEnabled(enabled); }

std::vector<std::string> DataHome::auditLines() const {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::exists(auditDirectory())) {
    for (const auto& entry : std::filesystem::directory_iterator(auditDirectory())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::istringstream content(readFile(file));
    for (std::string line; std::getline(content, line);) lines.push_back(line);
  }
  return lines;
}

std::map<std::string, std::string> DataHome::serverEnvironment(const IssuedCredential& credential) const {
  return {{"XDG_DATA_HOME", path().string()},
          {"VOCORA_MCP_CLIENT_ID", credential.clientId},
          {"VOCORA_MCP_ACCESS_TOKEN", credential.token}};
}

}  // namespace vocora::testing
