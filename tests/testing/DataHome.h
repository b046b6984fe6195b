// A temporary per-user data home holding the application-data tree: a transcript root to fill with
// day files and an access root with agent access switched on and credentials issued on demand.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VocoraMCPKit/storage/VocoraMCPPaths.h"
#include "tests/testing/TempDir.h"

namespace vocora::testing {

struct IssuedCredential {
  std::string clientId;  // lower-case UUID text, as client configuration carries it
  std::string token;
};

class DataHome {
 public:
  DataHome();

  const std::filesystem::path& path() const { return dir_.path(); }
  const VocoraMCPPaths& paths() const { return paths_; }
  std::filesystem::path auditDirectory() const { return paths_.accessRoot / "audit"; }

  // Switches agent access on and issues a credential named `name`.
  IssuedCredential issue(const std::string& name = "Codex");
  void revoke(const std::string& clientId);
  void setEnabled(bool enabled);

  // Every audit line written so far, across day files, in file-name order.
  std::vector<std::string> auditLines() const;

  // The environment a server started over this home gets: XDG_DATA_HOME and the credential.
  std::map<std::string, std::string> serverEnvironment(const IssuedCredential& credential) const;

 private:
  TempDir dir_;
  VocoraMCPPaths paths_;
};

}  // namespace vocora::testing
