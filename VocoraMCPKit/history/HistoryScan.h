// The walk over the transcript tree that every history operation starts with.
//
// The scan reads the tree afresh on each call: application directories in root-listing order, day
// files in directory-listing order, records in file order (the load order). Accepted files hand
// their records to a sink; rejected day files only raise the skipped count. Nothing is cached and
// nothing is written. The scan holds no shared state, so concurrent scans are independent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "VocoraMCPKit/history/DayFile.h"

namespace vocora {

// Receives the records of one accepted day file, in file order. The views are valid only during the
// call.
using DayFileSink = std::function<void(std::span<const StoredRecordView>)>;

// Walks the tree under `transcriptRoot`, passing every accepted day file's records to `sink`, and
// answers the number of rejected day files. A missing root (a dangling link included) is an empty
// history. Throws PosixError of lstat when the root's status cannot be read,
// VocoraMCPStorageError::invalidTranscriptRoot when the root is not a real directory (a symbolic
// link included), and PosixError of open when the root cannot be listed.
std::int64_t scanHistory(const std::filesystem::path& transcriptRoot, const DayFileSink& sink);

// One record with its own copies of every field.
struct StoredRecord {
  std::int64_t schemaVersion;
  Uuid id;
  Uuid sessionID;
  double startedAt;
  double endedAt;
  std::string localDateKey;
  std::string timeZoneIdentifier;
  std::string applicationKey;
  std::string applicationName;
  std::string bundleIdentifier;
  std::string source;
  std::string originalTranscript;
  std::int64_t captureMethodVersion;

  static StoredRecord copyOf(const StoredRecordView& view);
};

struct LoadedHistory {
  std::vector<StoredRecord> records;  // in load order
  std::int64_t skippedFileCount = 0;
};

// Every record of every accepted day file, held in memory. Throws as scanHistory does. The history
// operations stream instead; this is for callers that need the whole list.
LoadedHistory loadStoredRecords(const std::filesystem::path& transcriptRoot);

}  // namespace vocora
