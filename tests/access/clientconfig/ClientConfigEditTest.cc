// Our entry in each client's shape, set into a file of the person's, read back and removed.
#include "VocoraMCPAccess/clientconfig/ClientConfigEdit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/access/clientconfig/SampleConfig.h"

namespace vocora::access {
namespace {

using testing::sampleConfig;

// Every client, over a file whose numbers no double holds (JSON) or a plain one (TOML, YAML): the
// entry reads back as written after connecting and again after connecting anew, and is gone after
// disconnecting, while the person's settings keep their text.
TEST(ClientConfigEditTest, EachClientReadsBackWhatWasWritten) {
  const std::string json = "{\n  \"big\": 1e400,\n  \"small\": [-2E+999]\n}\n";
  const std::string toml = "big = 1.5e300\n";
  const std::string yaml = "name: Mine\nversion: 1.0.0\nbig: 1.5e300\n";
  const VocoraMCPIntegrationConfig first = sampleConfig("token-1");
  const VocoraMCPIntegrationConfig second = sampleConfig("token-2");
  for (const AgentClient& client : agentClients()) {
    SCOPED_TRACE(client.identifier);
    const std::filesystem::path file = "/home/u/settings";
    const bool codex = client.shape == EntryShape::codexTOML;
    const bool yamlFile = client.shape == EntryShape::continueYAML || client.shape == EntryShape::gooseYAML;
    const std::string& before = codex ? toml : yamlFile ? yaml : json;
    // What precedes our entry, up to the last number for JSON.
    const std::string settings = codex || yamlFile ? before : json.substr(0, json.find(']') + 1);
    for (const VocoraMCPIntegrationConfig* config : {&first, &second}) {
      const std::string connected = withServerEntry(client, before, *config, file);
      EXPECT_EQ(connected.substr(0, settings.size()), settings);
      const std::optional<ServerEntry> entry = serverEntryIn(client, connected, file);
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->command, config->command());
      EXPECT_EQ(entry->arguments, config->arguments());
      EXPECT_EQ(entry->environment, config->environment());
      const std::string disconnected = withoutServerEntry(client, connected, file);
      EXPECT_EQ(serverEntryIn(client, disconnected, file), std::nullopt);
      EXPECT_EQ(disconnected.substr(0, settings.size()), settings);
    }
  }
}

}  // namespace
}  // namespace vocora::access
