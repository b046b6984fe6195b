#include "tests/fuzz/FuzzFixture.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"

namespace vocora::fuzz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json record(const std::string& applicationKey, const std::string& dateKey, int n, double endedAt,
            const std::string& bundleIdentifier) {
  char id[48];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012X", n);
  return {{"schemaVersion", 1},          {"id", id},
          {"sessionID", "11111111-2222-4333-8444-555555555555"},
          {"startedAt", endedAt - 10},   {"endedAt", endedAt},
          {"localDateKey", dateKey},     {"timeZoneIdentifier", "Europe/Berlin"},
          {"applicationKey", applicationKey},
          {"applicationName", applicationKey},
          {"bundleIdentifier", bundleIdentifier},
          {"source", "dictation"},       {"originalTranscript", "note " + std::to_string(n) + " ünïcödé"},
          {"captureMethodVersion", 1}};
}

void writeDay(const fs::path& root, const std::string& applicationKey, const std::string& dateKey,
              const std::string& bundleIdentifier, int first, int count, double endedAt) {
  json records = json::array();
  for (int i = 0; i < count; ++i) records.push_back(record(applicationKey, dateKey, first + i, endedAt + i * 60, bundleIdentifier));
  const json day = {{"formatVersion", 1},        {"applicationKey", applicationKey},
                    {"applicationName", applicationKey},
                    {"bundleIdentifier", bundleIdentifier},
                    {"localDateKey", dateKey},   {"records", records}};
  fs::create_directories(root / applicationKey);
  std::ofstream(root / applicationKey / (dateKey + ".json")) << day.dump();
}

FuzzHome build() {
  FuzzHome home;
  std::string pattern = (fs::temp_directory_path() / "vocora-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  home.directory = pattern;
  home.paths = {AppDataNamespace::transcriptRoot(home.directory), AppDataNamespace::mcpAccessRoot(home.directory)};
  writeDay(home.paths.transcriptRoot, "notes", "2025-03-01", "com.example.notes", 1, 4, 762'500'000);
  writeDay(home.paths.transcriptRoot, "notes", "2025-03-02", "com.example.notes", 5, 3, 762'590'000);
  writeDay(home.paths.transcriptRoot, "mail", "2025-03-01", "com.example.mail", 8, 2, 762'500'030);
  // One rejected file, so that skippedFileCount is exercised too.
  std::ofstream(home.paths.transcriptRoot / "mail" / "2025-03-03.json") << "{\"formatVersion\":2}";
  const VocoraMCPAuthorizationStore store(home.paths);
  store.setEnabled(true);
  const VocoraMCPCreatedAuthorization created = store.createAuthorization("Fuzzer", std::nullopt, std::nullopt);
  home.clientId = created.clientId.lowerText();
  home.token = created.token;
  return home;
}

}  // namespace

const FuzzHome& fuzzHome() {
  static const FuzzHome home = [] {
    FuzzHome built = build();
    static const fs::path directory = built.directory;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(directory, ignored);
    });
    return built;
  }();
  return home;
}

}  // namespace vocora::fuzz
