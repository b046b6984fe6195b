#include "VocoraMCP/EntryPoint.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "VocoraMCP/StdioServer.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"
#include "VocoraMCPKit/service/VocoraMCPService.h"

namespace vocora::server {
namespace {

// The whole text to standard error, unbuffered.
void writeStandardError(std::string_view text) { tryWriteAll(2, text); }

// The variable's value, empty when it is not set. `name` is one of the kit's constants, whose text
// ends in a NUL.
std::string environmentValue(std::string_view name) {
  const char* value = std::getenv(name.data());
  return value == nullptr ? std::string() : std::string(value);
}

int fatal(std::string_view detail) {
  writeStandardError("vocora-mcp: " + std::string(detail) + "\n");
  return 1;
}

}  // namespace

int realMain(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "serve") {
    writeStandardError("Usage:\n  VocoraMCP serve\n");
    return 2;
  }
  // A client that goes away must not kill the process in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);

  // A client's entry may set a page budget; a value that is set and cannot be read is a mistake in
  // that entry, told before anything else happens, as bad credentials are.
  ToolCallSettings toolSettings;
  if (const char* budget = std::getenv(VocoraMCPIntegrationConfig::kPageBudgetVariable.data())) {
    const std::optional<std::uint64_t> parsed = VocoraMCPIntegrationConfig::parsePageBudget(budget);
    if (!parsed) {
      return fatal(std::string(VocoraMCPIntegrationConfig::kPageBudgetVariable) + " must be " +
                   VocoraMCPIntegrationConfig::pageBudgetRange() + ".");
    }
    toolSettings.pageBudget = static_cast<std::size_t>(*parsed);
  }

  VocoraMCPPaths paths;
  try {
    paths = VocoraMCPPaths::defaults();
  } catch (const VocoraMCPPathsError& error) {
    return fatal(error.description());
  }
  try {
    VocoraMCPService service(paths, environmentValue(VocoraMCPIntegrationConfig::kClientIdVariable),
                             environmentValue(VocoraMCPIntegrationConfig::kAccessTokenVariable));
    service.validateServerStart();
    VocoraMCPStdioServer server(service, toolSettings);
    writeStandardError("VocoraMic.app history MCP server is running on stdio.\n");
    server.run();
  } catch (const VocoraMCPAccessDeniedError& denied) {
    return fatal(denied.message());
  } catch (...) {
    return fatal("The local MCP request failed.");
  }
  return 0;
}

}  // namespace vocora::server
