// A client configuration for the editors' tests: the helper at /opt/vocora/VocoraMCP, the client
// 0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3, the token given, and no data folder or page budget, whatever
// the environment says.
#pragma once

#include <string>

#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"

namespace vocora::testing {

inline VocoraMCPIntegrationConfig sampleConfig(const std::string& token) {
  VocoraMCPCreatedAuthorization created;
  created.clientId = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
  created.displayName = "Agent";
  created.scope = "transcripts.read.all";
  created.token = token;
  return VocoraMCPIntegrationConfig(created, "/opt/vocora/VocoraMCP",
                                    [](const char*) -> const char* { return nullptr; });
}

}  // namespace vocora::testing
