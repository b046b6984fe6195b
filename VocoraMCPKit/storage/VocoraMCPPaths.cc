#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

#include <cstdlib>
#include <string>

#include "VocoraMCPKit/common/Errors.h"

namespace vocora {
namespace fs = std::filesystem;

namespace {

fs::path under(const fs::path& base, std::initializer_list<std::string_view> components) {
  fs::path result = base;
  for (std::string_view c : components) result /= fs::path(std::string(c));
  return result;
}

bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

fs::path AppDataNamespace::supportRoot(const fs::path& base) { return under(base, {directoryName}); }
fs::path AppDataNamespace::transcriptRoot(const fs::path& base) {
  return under(base, {directoryName, "Transcripts", "v1"});
}
fs::path AppDataNamespace::recordingRoot(const fs::path& base) {
  return under(base, {directoryName, "Recordings", "v1"});
}
fs::path AppDataNamespace::mcpAccessRoot(const fs::path& base) {
  return under(base, {directoryName, "MCP", "v1"});
}
fs::path AppDataNamespace::publicEventsFile(const fs::path& base) {
  return under(base, {directoryName, "Diagnostics", "public-events.json"});
}
fs::path AppDataNamespace::instanceLockFile(const fs::path& base) {
  return under(base, {directoryName, ".app-instance.lock"});
}
fs::path AppDataNamespace::logsRoot(const fs::path& base) { return under(base, {"Logs", directoryName}); }

std::optional<fs::path> VocoraMCPPaths::dataHomeFromEnvironment(EnvironmentLookup getenv) {
#if defined(__APPLE__)
  (void)getenv;
  return std::nullopt;
#else
  if (getenv == nullptr) getenv = [](const char* name) -> const char* { return std::getenv(name); };
  if (const char* dataHome = getenv("XDG_DATA_HOME"); isAbsolute(dataHome)) return fs::path(dataHome);
  return std::nullopt;
#endif
}

fs::path VocoraMCPPaths::applicationSupportDirectory(EnvironmentLookup getenv) {
  if (getenv == nullptr) getenv = [](const char* name) -> const char* { return std::getenv(name); };
#if defined(__APPLE__)
  if (const char* home = getenv("HOME"); isAbsolute(home)) {
    return fs::path(home) / "Library" / "Application Support";
  }
#else
  if (std::optional<fs::path> dataHome = dataHomeFromEnvironment(getenv)) return *dataHome;
  if (const char* home = getenv("HOME"); isAbsolute(home)) return fs::path(home) / ".local" / "share";
#endif
  throw VocoraMCPPathsError();
}

VocoraMCPPaths VocoraMCPPaths::defaults(EnvironmentLookup getenv) {
  const fs::path support = applicationSupportDirectory(getenv);
  return {AppDataNamespace::transcriptRoot(support), AppDataNamespace::mcpAccessRoot(support)};
}

}  // namespace vocora
