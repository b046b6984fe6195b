// Builders of transcript day files for tests: a valid record or file as JSON, ready to be broken
// one field at a time, and a writer that puts it where the scan looks for it.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace vocora::testing {

// A valid record of application `applicationKey` on day `dateKey`. The id is derived from `n`
// (00000000-0000-4000-8000-<n as 12 hex digits>); endedAt is `endedAt`, startedAt 10 s earlier.
nlohmann::json makeRecord(std::string_view applicationKey, std::string_view dateKey, int n, double endedAt,
                          std::string_view bundleIdentifier = "com.example.notes",
                          std::string_view text = "hello world");

// A valid day file object holding `records`.
nlohmann::json makeDayFile(std::string_view applicationKey, std::string_view dateKey,
                           const nlohmann::json& records = nlohmann::json::array(),
                           std::string_view bundleIdentifier = "com.example.notes");

// The id text makeRecord gives record `n`, upper-case.
std::string recordId(int n);

// Writes `dayFile` as root/applicationKey/dateKey.json and answers the path.
std::filesystem::path writeDayFile(const std::filesystem::path& root, std::string_view applicationKey,
                                   std::string_view dateKey, const nlohmann::json& dayFile);

}  // namespace vocora::testing
