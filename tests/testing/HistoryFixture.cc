#include "tests/testing/HistoryFixture.h"

#include <cstdio>

#include "tests/testing/TempDir.h"

namespace vocora::testing {

std::string recordId(int n) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012X", n);
  return buffer;
}

nlohmann::json makeRecord(std::string_view applicationKey, std::string_view dateKey, int n, double endedAt,
                          std::string_view bundleIdentifier, std::string_view text) {
  return {
      {"schemaVersion", 1},
      {"id", recordId(n)},
      {"sessionID", "11111111-2222-4333-8444-555555555555"},
      {"startedAt", endedAt - 10},
      {"endedAt", endedAt},
      {"localDateKey", dateKey},
      {"timeZoneIdentifier", "Europe/Berlin"},
      {"applicationKey", applicationKey},
      {"applicationName", "Notes"},
      {"bundleIdentifier", bundleIdentifier},
      {"source", "dictation"},
      {"originalTranscript", text},
      {"captureMethodVersion", 1},
  };
}

nlohmann::json makeDayFile(std::string_view applicationKey, std::string_view dateKey, const nlohmann::json& records,
                           std::string_view bundleIdentifier) {
  return {
      {"formatVersion", 1},
      {"applicationKey", applicationKey},
      {"applicationName", "Notes"},
      {"bundleIdentifier", bundleIdentifier},
      {"localDateKey", dateKey},
      {"records", records},
  };
}

std::filesystem::path writeDayFile(const std::filesystem::path& root, std::string_view applicationKey,
                                   std::string_view dateKey, const nlohmann::json& dayFile) {
  const auto path = root / std::string(applicationKey) / (std::string(dateKey) + ".json");
  writeFile(path, dayFile.dump());
  return path;
}

}  // namespace vocora::testing
