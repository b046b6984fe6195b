#include "VocoraMCPKit/history/HistoryJson.h"

#include <algorithm>

#include "VocoraMCPKit/history/ResultKeys.h"

namespace vocora {

using nlohmann::json;

RecordMembers recordMembers(const VocoraMCPTranscriptRecord& r) {
  static const std::array<RecordKey, kRecordKeys.size()> sorted = [] {
    std::array<RecordKey, kRecordKeys.size()> keys = kRecordKeys;
    std::sort(keys.begin(), keys.end(), [](const RecordKey& a, const RecordKey& b) { return a.key < b.key; });
    return keys;
  }();
  RecordMembers members;
  for (std::size_t i = 0; i < sorted.size(); ++i) members[i] = {sorted[i].key, &(r.*sorted[i].field)};
  return members;
}

json toJson(const VocoraMCPTranscriptRecord& record) {
  json object = json::object();
  for (const auto& [key, value] : recordMembers(record)) object[std::string(key)] = *value;
  return object;
}

json toJson(const VocoraMCPTranscriptPage& page) {
  json records = json::array();
  for (const VocoraMCPTranscriptRecord& r : page.records) records.push_back(toJson(r));
  return {{kPageRecords, std::move(records)},
          {kPageNextCursor, page.nextCursor ? json(*page.nextCursor) : json(nullptr)},
          {kPageHasMore, page.hasMore},
          {kPageSkippedFileCount, page.skippedFileCount}};
}

json toJson(const VocoraMCPApplicationSummary& s) {
  return {{"applicationName", s.applicationName},
          {"bundleIdentifier", s.bundleIdentifier},
          {"recordCount", s.recordCount},
          {"earliestEndedAt", s.earliestEndedAt},
          {"latestEndedAt", s.latestEndedAt}};
}

json toJson(const VocoraMCPApplicationPage& page) {
  json applications = json::array();
  for (const VocoraMCPApplicationSummary& s : page.applications) applications.push_back(toJson(s));
  return {{"applications", std::move(applications)}, {"skippedFileCount", page.skippedFileCount}};
}

}  // namespace vocora
