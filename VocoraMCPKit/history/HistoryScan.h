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
// parser, from the first file listed on, while the calling thread lists the rest. Each worker folds the files it accepted into a partial result of its own, with every
// file's place in the load order, and never waits for another worker between files; the caller
// merges the partial results at the end, and the load positions let it give exactly what a single
// worker would. The scan holds no shared state: concurrent scans are independent.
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

// Receives, on the worker that decoded it, one accepted day file with at least one record: the
// file's index in load order (counting every day file the scan tried, from 0) and its records in
// file order. The views are valid only during the call.
using DayFileFold = std::function<void(std::uint64_t file, std::span<const StoredRecordView>)>;

// A record's place in load order: its file's index, then its place in the file. Comparing two
// positions compares the records' load order. A day file holds fewer than 2^24 records (its size
// is limited to kMaxDayFileBytes).
using LoadPosition = std::uint64_t;
constexpr LoadPosition loadPosition(std::uint64_t file, std::size_t record) noexcept {
  return file << 24 | static_cast<std::uint64_t>(record);
}

// The number of scan workers when none is asked for: the machine's cores, at most 8.
unsigned defaultScanWorkers() noexcept;
// `requested`, or defaultScanWorkers() when it is 0.
unsigned scanWorkers(unsigned requested) noexcept;

// Walks the tree under `transcriptRoot` with folds.size() workers (at least one), worker w folding
// the accepted day files it decoded with folds[w], and answers the number of rejected day files.
// The folds of different workers run at the same time; one fold is called by one thread at a time.
// Throws as scanHistory does; a fold's failure stops the scan and is passed on once every worker
// has stopped (when several fail, the failure of the earliest file in load order).
std::int64_t foldHistory(const std::filesystem::path& transcriptRoot, std::span<const DayFileFold> folds);

// Walks the tree under `transcriptRoot`, passing every accepted day file's records to `sink` in load
// order, from the calling thread after the walk (it holds copies of every record until then; with
// `workers` threads decoding, 0 meaning defaultScanWorkers()), and answers the number of rejected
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
  // A view of `record`'s fields, valid while `record` lives unchanged.
  static StoredRecordView viewOf(const StoredRecord& record) noexcept;
};

struct LoadedHistory {
  std::vector<StoredRecord> records;  // in load order
  std::int64_t skippedFileCount = 0;
};

// Every record of every accepted day file, held in memory. Throws as scanHistory does. The history
// operations stream instead; this is for callers that need the whole list.
LoadedHistory loadStoredRecords(const std::filesystem::path& transcriptRoot, unsigned workers = 0);

}  // namespace vocora
