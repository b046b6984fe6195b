// The transcript history: read-only queries over the dictation application's day files.
//
// `VocoraMCPHistoryStore` owns nothing but the transcript root. Every operation scans the whole tree
// afresh (no index, no cache), so each call sees the files as they are at that moment. The store
// has no mutable state: concurrent calls on one store are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora {

enum class VocoraMCPTranscriptOrder { ascending, descending };

// "ascending" or "descending".
std::string_view toString(VocoraMCPTranscriptOrder order) noexcept;
// The order named exactly (case-sensitive) by `text`, or nullopt.
std::optional<VocoraMCPTranscriptOrder> transcriptOrderNamed(std::string_view text) noexcept;

// What a client asked for; every field is optional. Validated by VocoraMCPHistoryStore::query.
struct VocoraMCPTranscriptQuery {
  std::optional<std::string> startedAtOrAfter;  // inclusive lower bound on startedAt
  std::optional<std::string> endedAtBefore;     // exclusive upper bound on endedAt
  std::optional<std::vector<std::string>> bundleIdentifiers;
  std::optional<VocoraMCPTranscriptOrder> order;  // descending when absent
  std::optional<std::int64_t> limit;              // 100 when absent; 1 to 500
  std::optional<std::string> cursor;              // nextCursor of an earlier page
  // Words and phrases the transcript text must all contain, case and accents ignored (see
  // TranscriptSearch.h); 1 to 500 characters.
  std::optional<std::string> text;

  friend bool operator==(const VocoraMCPTranscriptQuery&, const VocoraMCPTranscriptQuery&) = default;
};

// The public form of a stored record; timestamps in the text form, `id` upper-case.
struct VocoraMCPTranscriptRecord {
  std::string id;
  std::string startedAt;
  std::string endedAt;
  std::string localDateKey;
  std::string timeZoneIdentifier;
  std::string applicationName;
  std::string bundleIdentifier;
  std::string source;
  std::string text;

  friend bool operator==(const VocoraMCPTranscriptRecord&, const VocoraMCPTranscriptRecord&) = default;
};

struct VocoraMCPTranscriptPage {
  std::vector<VocoraMCPTranscriptRecord> records;  // in page order
  std::optional<std::string> nextCursor;           // present exactly when hasMore
  bool hasMore = false;
  std::int64_t skippedFileCount = 0;

  friend bool operator==(const VocoraMCPTranscriptPage&, const VocoraMCPTranscriptPage&) = default;
};

struct VocoraMCPApplicationSummary {
  std::string applicationName;
  std::string bundleIdentifier;
  std::int64_t recordCount = 0;
  std::string earliestEndedAt;
  std::string latestEndedAt;

  friend bool operator==(const VocoraMCPApplicationSummary&, const VocoraMCPApplicationSummary&) = default;
};

struct VocoraMCPApplicationPage {
  std::vector<VocoraMCPApplicationSummary> applications;
  std::int64_t skippedFileCount = 0;

  friend bool operator==(const VocoraMCPApplicationPage&, const VocoraMCPApplicationPage&) = default;
};

// Where a page ends, decided by its reader as the page is built: called with each record the page
// could hold next, in page order, it answers whether that record still joins the page. The first
// `false` ends the page before that record; the page then has `hasMore` true and a cursor at its
// last record, so following the cursor still yields every record once, in order. A page always
// holds at least one record: the answer for the first is ignored. Called on the caller's thread,
// after the scan; a throw passes through `query`.
using PageCut = std::function<bool(const VocoraMCPTranscriptRecord& record)>;

class VocoraMCPHistoryStore {
 public:
  // Nothing is checked or read at construction. `scanWorkers` threads decode day files (0: the
  // machine's cores, at most 8); results do not depend on it.
  explicit VocoraMCPHistoryStore(std::filesystem::path transcriptRoot, unsigned scanWorkers = 0);
  explicit VocoraMCPHistoryStore(const VocoraMCPPaths& paths, unsigned scanWorkers = 0);

  const std::filesystem::path& transcriptRoot() const noexcept { return transcriptRoot_; }

  // One page of the records that match `query`, sorted by endedAt (ties by identifier text, then
  // load order), with a cursor behind its last record when more remain. Validates the whole query
  // before reading any file and throws VocoraMCPHistoryError at the first failing rule (limit,
  // startedAtOrAfter, endedAtBefore, range, bundle identifiers, text, cursor). Scan failures of the root
  // pass through unchanged (see scanHistory). Holds at most limit + 1 records per scan worker while
  // scanning.
  // `cut`, when given, may end the page before `limit` records (see PageCut).
  VocoraMCPTranscriptPage query(const VocoraMCPTranscriptQuery& query, const PageCut& cut = nullptr) const;

  // One summary per application (grouped by bundle identifier, or by application key when that is
  // empty), newest latestEndedAt first, ties by name in the locale's list order. Scan failures pass
  // through unchanged.
  VocoraMCPApplicationPage listApplications() const;

 private:
  std::filesystem::path transcriptRoot_;
  unsigned scanWorkers_;
};

}  // namespace vocora
