#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/history/Cursor.h"
#include "VocoraMCPKit/history/HistoryScan.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/history/TranscriptSearch.h"

namespace vocora {
namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;
constexpr std::size_t kMaxBundleIdentifiers = 100;
constexpr std::size_t kMaxBundleIdentifierLength = 500;
constexpr std::size_t kMaxSearchTextLength = 500;

// Everything `query` needs once the query has been validated.
struct ValidQuery {
  VocoraMCPTranscriptOrder order;
  std::int64_t limit;
  std::optional<double> lowerBound;
  std::optional<double> upperBound;
  std::set<std::string, std::less<>> bundleFilter;  // NFC forms of the trimmed entries
  std::vector<std::string> searchTerms;  // in their search form; empty: no text filter
  std::optional<CursorPayload> cursor;
};

ValidQuery validate(const VocoraMCPTranscriptQuery& q) {
  ValidQuery v;
  v.order = q.order.value_or(VocoraMCPTranscriptOrder::descending);
  v.limit = q.limit.value_or(kDefaultLimit);
  if (v.limit < 1 || v.limit > kMaxLimit) throw VocoraMCPHistoryError(VocoraMCPHistoryError::invalidLimit);
  if (q.startedAtOrAfter) {
    v.lowerBound = parseTimestamp(*q.startedAtOrAfter);
    if (!v.lowerBound) throw VocoraMCPHistoryError::invalidDateIn("startedAtOrAfter");
  }
  if (q.endedAtBefore) {
    v.upperBound = parseTimestamp(*q.endedAtBefore);
    if (!v.upperBound) throw VocoraMCPHistoryError::invalidDateIn("endedAtBefore");
  }
  if (v.lowerBound && v.upperBound && *v.lowerBound >= *v.upperBound) {
    throw VocoraMCPHistoryError(VocoraMCPHistoryError::invalidDateRange);
  }
  if (q.bundleIdentifiers && !q.bundleIdentifiers->empty()) {
    if (q.bundleIdentifiers->size() > kMaxBundleIdentifiers) {
      throw VocoraMCPHistoryError(VocoraMCPHistoryError::invalidBundleIdentifiers);
    }
    for (const std::string& entry : *q.bundleIdentifiers) {
      const std::string_view trimmed = text::trimWhitespaceAndNewlines(entry);
      if (trimmed.empty() || !text::graphemeCountAtMost(trimmed, kMaxBundleIdentifierLength)) {
        throw VocoraMCPHistoryError(VocoraMCPHistoryError::invalidBundleIdentifiers);
      }
      v.bundleFilter.insert(text::isAscii(trimmed) ? std::string(trimmed) : text::nfc(trimmed));
    }
  }
  if (q.text) {
    if (q.text->empty() || !text::graphemeCountAtMost(*q.text, kMaxSearchTextLength)) {
      throw VocoraMCPHistoryError(VocoraMCPHistoryError::invalidText);
    }
    v.searchTerms = searchTermsOf(*q.text);
    if (v.searchTerms.empty()) throw VocoraMCPHistoryError(VocoraMCPHistoryError::invalidText);
  }
  if (q.cursor) v.cursor = decodeCursor(*q.cursor, v.order);
  return v;
}

bool matchesBundleFilter(const std::set<std::string, std::less<>>& filter, std::string_view bundleIdentifier) {
  if (filter.empty()) return true;
  if (filter.contains(bundleIdentifier)) return true;
  return !text::isAscii(bundleIdentifier) && filter.contains(text::nfc(bundleIdentifier));
}

int compareIds(const Uuid& a, const Uuid& b) noexcept {
  return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size());
}

// The copies of what the page shows of a record that may end up on it. A slot is refilled in
// place when its record drops out, so its strings keep their buffers.
struct HeldRecord {
  double startedAt = 0;
  std::string localDateKey;
  std::string timeZoneIdentifier;
  std::string applicationName;
  std::string bundleIdentifier;
  std::string source;
  std::string text;

  void assign(const StoredRecordView& r) {
    startedAt = r.startedAt;
    localDateKey.assign(r.localDateKey);
    timeZoneIdentifier.assign(r.timeZoneIdentifier);
    applicationName.assign(r.applicationName);
    bundleIdentifier.assign(r.bundleIdentifier);
    source.assign(r.source);
    text.assign(r.originalTranscript);
  }
};

// A record that may end up on the page: its sort key, and where its copies are held.
struct Candidate {
  double endedAt;
  Uuid id;
  LoadPosition position;
  std::uint32_t worker;
  std::uint32_t slot;
};

// True when a sorts before b in page order: endedAt, then identifier text, then load order.
struct PageOrder {
  VocoraMCPTranscriptOrder order;

  bool operator()(double aEnded, const Uuid& aId, std::uint64_t aLoad, double bEnded, const Uuid& bId,
                  std::uint64_t bLoad) const noexcept {
    if (aEnded != bEnded) return order == VocoraMCPTranscriptOrder::ascending ? aEnded < bEnded : aEnded > bEnded;
    const int byId = compareIds(aId, bId);
    if (byId != 0) return order == VocoraMCPTranscriptOrder::ascending ? byId < 0 : byId > 0;
    return aLoad < bLoad;
  }
  bool operator()(const Candidate& a, const Candidate& b) const noexcept {
    return (*this)(a.endedAt, a.id, a.position, b.endedAt, b.id, b.position);
  }
};

// Whether a record lies strictly beyond the cursor position in the cursor's order.
bool isBeyondCursor(const CursorPayload& cursor, double endedAt, const Uuid& id) noexcept {
  int sign;
  if (endedAt == cursor.endedAt) {
    sign = compareIds(id, cursor.id);
  } else {
    sign = endedAt < cursor.endedAt ? -1 : 1;
  }
  return cursor.order == VocoraMCPTranscriptOrder::descending ? sign < 0 : sign > 0;
}

VocoraMCPTranscriptRecord publicRecord(const Candidate& c, HeldRecord&& r) {
  return {c.id.upperText(),
          formatTimestamp(r.startedAt),
          formatTimestamp(c.endedAt),
          std::move(r.localDateKey),
          std::move(r.timeZoneIdentifier),
          std::move(r.applicationName),
          std::move(r.bundleIdentifier),
          std::move(r.source),
          std::move(r.text)};
}

// The collator for application names in lists: current locale, letter case ignored, digit runs
// compared by value. Created once per thread, on first use. The C and POSIX locales name no
// language; their ICU form (en_US_POSIX) orders every capital before every small letter, so they
// get the root collation instead.
UCollator* nameCollator() {
  thread_local std::unique_ptr<UCollator, decltype(&ucol_close)> collator(nullptr, &ucol_close);
  if (!collator) {
    UErrorCode status = U_ZERO_ERROR;
    const char* locale = uloc_getDefault();
    char variant[ULOC_FULLNAME_CAPACITY] = "";
    uloc_getVariant(locale, variant, sizeof variant, &status);
    if (U_SUCCESS(status) && std::strcmp(variant, "POSIX") == 0) locale = "";  // the root collation
    status = U_ZERO_ERROR;
    collator.reset(ucol_open(locale, &status));
    if (U_FAILURE(status) || !collator) throw std::runtime_error("ICU collator unavailable");
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collator unavailable");
  }
  return collator.get();
}

bool namePrecedes(const std::string& a, const std::string& b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      ucol_strcollUTF8(nameCollator(), a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                       static_cast<std::int32_t>(b.size()), &status);
  return U_SUCCESS(status) && result == UCOL_LESS;
}

struct ApplicationAccumulator {
  std::string applicationName;
  std::string bundleIdentifier;
  std::int64_t count = 0;
  double earliest = 0;
  double latest = 0;
  LoadPosition first = 0;  // of the group's first record in load order

  // Counts a record of the group after its first.
  void add(const StoredRecordView& r) noexcept {
    ++count;
    if (r.endedAt < earliest) earliest = r.endedAt;
    if (r.endedAt >= latest) latest = r.endedAt;
  }
};

// One worker's groups, in the order it met them, by grouping key (NFC); apart from the other
// workers' on a cache line of its own.
struct alignas(64) ListingPartial {
  std::unordered_map<std::string, std::size_t> index;
  std::vector<ApplicationAccumulator> groups;

  // Adds `record` at `position` to the group of `key` and answers the group, valid until the next
  // group is made. Within one worker the files come in load order, so a group's first record is the
  // first one met.
  ApplicationAccumulator& add(const std::string& key, const StoredRecordView& r, LoadPosition position) {
    const auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(key, groups.size());
      return groups.emplace_back(ApplicationAccumulator{std::string(r.applicationName), std::string(r.bundleIdentifier),
                                                         1, r.endedAt, r.endedAt, position});
    }
    ApplicationAccumulator& group = groups[it->second];
    group.add(r);
    return group;
  }

  // Folds another worker's group with key `key` into this one: the name and bundle identifier of
  // whichever saw the group's first record in load order win.
  void merge(const std::string& key, ApplicationAccumulator&& other) {
    auto [it, inserted] = index.try_emplace(key, groups.size());
    if (inserted) {
      groups.push_back(std::move(other));
      return;
    }
    ApplicationAccumulator& group = groups[it->second];
    group.count += other.count;
    group.earliest = std::min(group.earliest, other.earliest);
    group.latest = std::max(group.latest, other.latest);
    if (other.first < group.first) {
      group.applicationName = std::move(other.applicationName);
      group.bundleIdentifier = std::move(other.bundleIdentifier);
      group.first = other.first;
    }
  }
};

}  // namespace

std::string_view toString(VocoraMCPTranscriptOrder order) noexcept {
  return order == VocoraMCPTranscriptOrder::ascending ? "ascending" : "descending";
}

std::optional<VocoraMCPTranscriptOrder> transcriptOrderNamed(std::string_view text) noexcept {
  if (text == "ascending") return VocoraMCPTranscriptOrder::ascending;
  if (text == "descending") return VocoraMCPTranscriptOrder::descending;
  return std::nullopt;
}

VocoraMCPHistoryStore::VocoraMCPHistoryStore(std::filesystem::path transcriptRoot, unsigned scanWorkers)
    : transcriptRoot_(std::move(transcriptRoot)), scanWorkers_(scanWorkers) {}

VocoraMCPHistoryStore::VocoraMCPHistoryStore(const VocoraMCPPaths& paths, unsigned scanWorkers)
    : VocoraMCPHistoryStore(paths.transcriptRoot, scanWorkers) {}

VocoraMCPTranscriptPage VocoraMCPHistoryStore::query(const VocoraMCPTranscriptQuery& q, const PageCut& cut) const {
  const ValidQuery v = validate(q);
  const PageOrder before{v.order};
  const auto keep = static_cast<std::size_t>(v.limit) + 1;

  // Each worker keeps the best `keep` records of its own files as a heap whose top is the one that
  // sorts last, and counts the records it kept. The best `keep` of all are among the union of these,
  // and the page, hasMore and the cursor only depend on them and on the total count. The heap holds
  // only sort keys; a record's copies sit in a slot of the worker's, which the record that pushes it
  // out takes over, so however often the best change, a worker allocates for `keep` records only.
  struct alignas(64) Partial {  // apart from the other workers' on a cache line of its own
    std::vector<Candidate> best;
    std::vector<HeldRecord> held;
    std::uint64_t keptCount = 0;
    std::optional<TranscriptSearch> search;
  };
  std::vector<Partial> partials(scanWorkers(scanWorkers_));
  if (!v.searchTerms.empty()) {
    for (Partial& partial : partials) partial.search.emplace(v.searchTerms);
  }
  std::vector<DayFileFold> folds;
  folds.reserve(partials.size());
  for (std::uint32_t w = 0; w < partials.size(); ++w) {
    Partial& partial = partials[w];
    folds.emplace_back([&v, &before, keep, &partial, w](std::uint64_t file, std::span<const StoredRecordView> records) {
      std::vector<Candidate>& best = partial.best;
      for (std::size_t i = 0; i < records.size(); ++i) {
        const StoredRecordView& r = records[i];
        if (v.lowerBound && !(r.startedAt >= *v.lowerBound)) continue;
        if (v.upperBound && !(r.endedAt < *v.upperBound)) continue;
        if (v.cursor && !isBeyondCursor(*v.cursor, r.endedAt, r.id)) continue;
        if (!matchesBundleFilter(v.bundleFilter, r.bundleIdentifier)) continue;
        if (partial.search && !partial.search->matches(r.originalTranscript)) continue;
        ++partial.keptCount;
        const LoadPosition position = loadPosition(file, i);
        if (best.size() < keep) {
          if (best.capacity() == 0) best.reserve(keep);
          const auto slot = static_cast<std::uint32_t>(partial.held.size());
          partial.held.emplace_back().assign(r);
          best.push_back({r.endedAt, r.id, position, w, slot});
          std::push_heap(best.begin(), best.end(), before);
        } else if (before(r.endedAt, r.id, position, best.front().endedAt, best.front().id, best.front().position)) {
          std::pop_heap(best.begin(), best.end(), before);
          Candidate& replaced = best.back();
          partial.held[replaced.slot].assign(r);
          replaced = {r.endedAt, r.id, position, w, replaced.slot};
          std::push_heap(best.begin(), best.end(), before);
        }
      }
    });
  }

  VocoraMCPTranscriptPage page;
  page.skippedFileCount = foldHistory(transcriptRoot_, folds);

  std::vector<Candidate> best = std::move(partials[0].best);
  std::uint64_t keptCount = partials[0].keptCount;
  for (std::size_t w = 1; w < partials.size(); ++w) {
    std::move(partials[w].best.begin(), partials[w].best.end(), std::back_inserter(best));
    keptCount += partials[w].keptCount;
  }
  const std::size_t kept = std::min(best.size(), keep);
  std::partial_sort(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(kept), best.end(), before);
  best.resize(kept);
  const std::size_t selected = std::min(best.size(), static_cast<std::size_t>(v.limit));
  page.records.reserve(selected);
  for (std::size_t i = 0; i < selected; ++i) {
    const Candidate& c = best[i];
    VocoraMCPTranscriptRecord record = publicRecord(c, std::move(partials[c.worker].held[c.slot]));
    if (cut && !cut(record) && i > 0) break;
    page.records.push_back(std::move(record));
  }
  const std::size_t pageSize = page.records.size();
  page.hasMore = keptCount > static_cast<std::uint64_t>(pageSize);
  if (page.hasMore) {
    const Candidate& last = best[pageSize - 1];
    page.nextCursor = encodeCursor({1, last.endedAt, last.id, v.order});
  }
  return page;
}

VocoraMCPApplicationPage VocoraMCPHistoryStore::listApplications() const {
  // Groups keep their first record's name and identifier; texts that are canonically equivalent
  // share one group, so keys are held in NFC. Each worker groups the records of its own files; the
  // groups are merged at the end and put in the order of their first records, as one worker
  // walking the records in load order would have made them.
  std::vector<ListingPartial> partials(scanWorkers(scanWorkers_));
  std::vector<DayFileFold> folds;
  folds.reserve(partials.size());
  for (ListingPartial& partial : partials) {
    folds.emplace_back([&partial, key = std::string()](std::uint64_t file, std::span<const StoredRecordView> records) mutable {
      // The records of a file nearly always share one key: its group is looked up once a run.
      std::string_view lastRawKey;
      ApplicationAccumulator* group = nullptr;
      for (std::size_t i = 0; i < records.size(); ++i) {
        const StoredRecordView& r = records[i];
        const std::string_view rawKey = r.bundleIdentifier.empty() ? r.applicationKey : r.bundleIdentifier;
        if (group != nullptr && rawKey == lastRawKey) {
          group->add(r);
          continue;
        }
        if (text::isAscii(rawKey)) {
          key.assign(rawKey);
        } else {
          key = text::nfc(rawKey);
        }
        group = &partial.add(key, r, loadPosition(file, i));
        lastRawKey = rawKey;
      }
    });
  }
  VocoraMCPApplicationPage page;
  page.skippedFileCount = foldHistory(transcriptRoot_, folds);

  ListingPartial merged = std::move(partials[0]);
  for (std::size_t w = 1; w < partials.size(); ++w) {
    for (auto& [key, i] : partials[w].index) merged.merge(key, std::move(partials[w].groups[i]));
  }
  std::vector<ApplicationAccumulator>& groups = merged.groups;
  std::sort(groups.begin(), groups.end(),
            [](const ApplicationAccumulator& a, const ApplicationAccumulator& b) { return a.first < b.first; });

  page.applications.reserve(groups.size());
  for (ApplicationAccumulator& group : groups) {
    page.applications.push_back({std::move(group.applicationName), std::move(group.bundleIdentifier), group.count,
                                 formatTimestamp(group.earliest), formatTimestamp(group.latest)});
  }
  std::stable_sort(page.applications.begin(), page.applications.end(),
                   [](const VocoraMCPApplicationSummary& a, const VocoraMCPApplicationSummary& b) {
                     if (a.latestEndedAt != b.latestEndedAt) return a.latestEndedAt > b.latestEndedAt;
                     return namePrecedes(a.applicationName, b.applicationName);
                   });
  return page;
}

}  // namespace vocora
