// The walk over the transcript tree that every history operation starts with.
//
// The scan reads the tree afresh on each call: application directories in root-listing order, day
// files in directory-listing order, records in file order (the load order). Accepted files hand
// their records to a sink; rejected day files only raise the skipped count. A file is rejected only
// for what it is; when this process or the system fails (no descriptor or memory left, an I/O
// error), the scan fails as a whole instead, so no caller reports a history with data missing.
// Nothing is cached and nothing is written. The scan holds a few descriptors at a time (the root,
// the directory being listed, and one directory and one file per worker), however large the history.
//
// Threads: day files are read and decoded on several worker threads, each with its own buffer and
// parser, but the sink is called by one thread at a time and strictly in load order, so whatever it
// builds is the same as with a single thread. The scan holds no shared state: concurrent scans are
// independent.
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

// The number of scan workers when none is asked for: the machine's cores, at most 8.
unsigned defaultScanWorkers() noexcept;

// Walks the tree under `transcriptRoot`, passing every accepted day file's records to `sink` (with
// `workers` threads decoding; 0 means defaultScanWorkers()), and answers the number of rejected
// day files. A missing root (a dangling link included) is an empty
// history. Throws PosixError of lstat when the root's status cannot be read,
// VocoraMCPStorageError::invalidTranscriptRoot when the root is not a real directory (a symbolic
// link included), and PosixError of open when the root cannot be listed. Below the root, throws
// PosixError when a listing fails part way or a call fails for a reason isResourceFailure names
// (and when reading an open day file fails), and std::bad_alloc when memory runs out.
std::int64_t scanHistory(const std::filesystem::path& transcriptRoot, const DayFileSink& sink, unsigned workers = 0);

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
LoadedHistory loadStoredRecords(const std::filesystem::path& transcriptRoot, unsigned workers = 0);

}  // namespace vocora
