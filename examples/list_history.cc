// Lists the applications and the newest transcripts of a history tree: a small look at the kit.
//
// Usage: list_history TRANSCRIPT_ROOT
#include <cstdio>
#include <exception>

#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage:\n  list_history TRANSCRIPT_ROOT\n");
    return 2;
  }
  try {
    vocora::VocoraMCPHistoryStore store{std::filesystem::path(argv[1])};
    const auto apps = store.listApplications();
    std::printf("Applications (%zu, %lld day files skipped):\n", apps.applications.size(),
                static_cast<long long>(apps.skippedFileCount));
    for (const auto& app : apps.applications) {
      std::printf("  %-24s %-28s %6lld records  %s .. %s\n", app.applicationName.c_str(),
                  app.bundleIdentifier.c_str(), static_cast<long long>(app.recordCount),
                  app.earliestEndedAt.c_str(), app.latestEndedAt.c_str());
    }
    vocora::VocoraMCPTranscriptQuery query;
    query.limit = 5;
    const auto page = store.query(query);
    std::printf("Newest transcripts:\n");
    for (const auto& record : page.records) {
      std::printf("  %s  %-20s %.60s\n", record.endedAt.c_str(), record.applicationName.c_str(), record.text.c_str());
    }
    if (page.hasMore) std::printf("  ... more with cursor %s\n", page.nextCursor->c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "list_history: %s\n", e.what());
    return 1;
  }
  return 0;
}
