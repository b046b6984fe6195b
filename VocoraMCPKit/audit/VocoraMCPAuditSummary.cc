#include "VocoraMCPKit/audit/VocoraMCPAuditSummary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "VocoraMCPKit/audit/AuditDayFiles.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/Timestamp.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept { return a > kMaxCount - b ? kMaxCount : a + b; }

// --- The window ---------------------------------------------------------------------------------

// The audit log holds only instants of four-digit years; a window is cut to them, so that its ends
// name day files and print as the usual text.
double clampToFourDigitYears(double instant) {
  return std::clamp(instant, kFirstFourDigitYearInstant, kLastFourDigitYearMillisecond);
}

// The seconds of "<whole number><unit>" with the unit h, d or w.
std::optional<double> durationSeconds(std::string_view text) {
  if (text.size() < 2 || text.size() > 10) return std::nullopt;
  double unit = 0;
  switch (text.back()) {
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 7 * 86400; break;
    default: return std::nullopt;
  }
  std::int64_t count = 0;
  for (const char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  return static_cast<double>(count) * unit;
}

// The instant at which the local day `date` ("yyyy-MM-dd", a real date) begins, or with
// `nextDay` the one after it, in the process's time zone; nullopt for text of another shape.
std::optional<double> localDayStart(std::string_view date, bool nextDay) {
  if (date.size() != 10 || !parseTimestamp(std::string(date) + "T00:00:00Z")) return std::nullopt;
  auto field = [&](std::size_t at, std::size_t length) {
    int value = 0;
    std::from_chars(date.data() + at, date.data() + at + length, value);
    return value;
  };
  std::tm local{};
  local.tm_year = field(0, 4) - 1900;
  local.tm_mon = field(5, 2) - 1;
  local.tm_mday = field(8, 2) + (nextDay ? 1 : 0);
  local.tm_isdst = -1;  // whatever holds on that day
  // mktime reads the time zone afresh (TZ may have changed since the last call).
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(seconds) - kReferenceInstantUnixSeconds;
}

// --- Counting -----------------------------------------------------------------------------------

// The tools the server writes, counted in place; any other name a line holds goes to a list.
constexpr std::string_view kServerTools[] = {"server_start", "list_transcript_apps", "query_transcripts"};

// The events of one client identifier. Small, since a log may hold very many identifiers that no
// credential ever had.
struct Tally {
  double firstAt = std::numeric_limits<double>::infinity();
  double lastAt = -std::numeric_limits<double>::infinity();
  std::int64_t allowed = 0;
  std::int64_t denied = 0;
  std::int64_t error = 0;
  std::int64_t recordsReturned = 0;
  std::int64_t recordsSummarised = 0;
  std::array<std::int64_t, std::size(kServerTools)> serverTools{};
  std::vector<std::pair<std::string, std::int64_t>> otherTools;
  std::map<std::string, VocoraMCPAuditSearch, std::less<>> searches;  // by text; `text` left empty

  std::int64_t events() const noexcept { return saturatingAdd(saturatingAdd(allowed, denied), error); }

  void addTool(std::string_view tool, std::int64_t count) {
    for (std::size_t i = 0; i < std::size(kServerTools); ++i) {
      if (tool == kServerTools[i]) {
        serverTools[i] = saturatingAdd(serverTools[i], count);
        return;
      }
    }
    for (auto& [name, n] : otherTools) {
      if (name == tool) {
        n = saturatingAdd(n, count);
        return;
      }
    }
    otherTools.emplace_back(tool, count);
  }

  void add(const AuditEventView& event) {
    firstAt = std::min(firstAt, event.occurredAt);
    lastAt = std::max(lastAt, event.occurredAt);
    if (event.result == "allowed") {
      allowed = saturatingAdd(allowed, 1);
      if (event.returnedRecordCount && event.tool == "query_transcripts") {
        recordsReturned = saturatingAdd(recordsReturned, *event.returnedRecordCount);
      } else if (event.returnedRecordCount && event.tool == "list_transcript_apps") {
        recordsSummarised = saturatingAdd(recordsSummarised, *event.returnedRecordCount);
      }
    } else if (event.result == "denied") {
      denied = saturatingAdd(denied, 1);
    } else {
      error = saturatingAdd(error, 1);
    }
    addTool(event.tool, 1);
    if (event.text && event.tool == "query_transcripts") {
      auto place = searches.find(*event.text);
      if (place == searches.end()) {
        place = searches.emplace(std::string(*event.text), VocoraMCPAuditSearch{{}, 0, event.occurredAt, event.occurredAt, 0})
                    .first;
      }
      VocoraMCPAuditSearch& search = place->second;
      search.calls = saturatingAdd(search.calls, 1);
      search.firstAt = std::min(search.firstAt, event.occurredAt);
      search.lastAt = std::max(search.lastAt, event.occurredAt);
      if (event.result == "allowed" && event.returnedRecordCount) {
        search.recordsReturned = saturatingAdd(search.recordsReturned, *event.returnedRecordCount);
      }
    }
  }

  void merge(const Tally& other) {
    firstAt = std::min(firstAt, other.firstAt);
    lastAt = std::max(lastAt, other.lastAt);
    allowed = saturatingAdd(allowed, other.allowed);
    denied = saturatingAdd(denied, other.denied);
    error = saturatingAdd(error, other.error);
    recordsReturned = saturatingAdd(recordsReturned, other.recordsReturned);
    recordsSummarised = saturatingAdd(recordsSummarised, other.recordsSummarised);
    for (std::size_t i = 0; i < std::size(kServerTools); ++i) addTool(kServerTools[i], other.serverTools[i]);
    for (const auto& [tool, count] : other.otherTools) addTool(tool, count);
    for (const auto& [text, search] : other.searches) {
      const auto [place, inserted] = searches.try_emplace(text, search);
      if (inserted) continue;
      place->second.calls = saturatingAdd(place->second.calls, search.calls);
      place->second.firstAt = std::min(place->second.firstAt, search.firstAt);
      place->second.lastAt = std::max(place->second.lastAt, search.lastAt);
      place->second.recordsReturned = saturatingAdd(place->second.recordsReturned, search.recordsReturned);
    }
  }

  std::vector<VocoraMCPAuditSearch> searchList() const {
    std::vector<VocoraMCPAuditSearch> list;
    list.reserve(searches.size());
    for (const auto& [text, search] : searches) {
      list.push_back(search);
      list.back().text = text;
    }
    // The map gives them by text; a stable sort keeps that order among equal first instants.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.firstAt < b.firstAt; });
    return list;
  }

  std::map<std::string, std::int64_t> tools() const {
    std::map<std::string, std::int64_t> byName(otherTools.begin(), otherTools.end());
    for (std::size_t i = 0; i < std::size(kServerTools); ++i) {
      if (serverTools[i] > 0) byName[std::string(kServerTools[i])] = serverTools[i];
    }
    return byName;
  }
};

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(id.bytes.data()), 16));
  }
};

// What was counted in the window.
struct Counts {
  // By identifier: the same credential presented in either letter case is one.
  std::unordered_map<Uuid, Tally, UuidHash> tallies;
  // Events whose client identifier is no UUID, which no credential ever has.
  std::int64_t malformedIdEvents = 0;
  std::int64_t skippedLines = 0;

  void merge(Counts& other) {
    for (auto& [id, tally] : other.tallies) {
      auto [place, inserted] = tallies.try_emplace(id);
      if (inserted) {
        place->second = std::move(tally);
      } else {
        place->second.merge(tally);
      }
    }
    malformedIdEvents = saturatingAdd(malformedIdEvents, other.malformedIdEvents);
    skippedLines = saturatingAdd(skippedLines, other.skippedLines);
  }
};

// Counts the events of one day file, remembering the last identifier's tally, since one client's
// events tend to come in runs.
class FileCounter {
 public:
  FileCounter(Counts& counts, const VocoraMCPAuditWindow& window) : counts_(counts), window_(window) {}

  void line(std::string_view text) {
    if (!decoder_.decode(text, event_)) {
      ++counts_.skippedLines;
      return;
    }
    if (event_.occurredAt < window_.from || event_.occurredAt > window_.to) return;
    if (tally_ == nullptr || event_.clientId != lastClientId_) {
      const std::optional<Uuid> id = Uuid::parse(event_.clientId);
      if (!id) {
        tally_ = nullptr;
        ++counts_.malformedIdEvents;
        return;
      }
      tally_ = &counts_.tallies[*id];
      lastClientId_.assign(event_.clientId);
    }
    tally_->add(event_);
  }

 private:
  Counts& counts_;
  const VocoraMCPAuditWindow& window_;
  AuditLineDecoder decoder_;
  AuditEventView event_;
  std::string lastClientId_;
  Tally* tally_ = nullptr;
};

// Reads the day files `names` on up to eight threads (one per core) and answers what they hold in
// the window. Each thread counts a file on its own and then adds it to the total, so memory holds
// one total and one file's counts per thread. The first failure in file order is thrown once every
// thread has stopped.
Counts countEvents(int folderFd, const fs::path& folderPath, const std::vector<std::string>& names,
                   const VocoraMCPAuditWindow& window) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min({names.size(), cores, std::size_t{8}});
  Counts total;
  std::mutex totalMutex;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::size_t failedFile = names.size();
  std::exception_ptr failure;

  auto work = [&] {
    AuditLineReader reader;
    for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < names.size();) {
      try {
        Counts file;
        FileCounter counter(file, window);
        file.skippedLines += reader.read(folderFd, folderPath, names[i],
                                         [&](std::string_view line) { counter.line(line); });
        const std::lock_guard lock(totalMutex);
        total.merge(file);
      } catch (...) {
        const std::lock_guard lock(totalMutex);
        if (i < failedFile) {
          failedFile = i;
          failure = std::current_exception();
        }
        failed = true;
      }
    }
  };

  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take their share
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return total;
}

// The day ("yyyy-MM-dd", UTC) of an instant of the window.
std::string dayOf(double instant) { return utcDayKey(clampToFourDigitYears(instant)); }

}  // namespace

const char* VocoraMCPAuditWindowError::what() const noexcept {
  switch (case_) {
    case invalidSince: return "invalidSince";
    case invalidUntil: return "invalidUntil";
    case emptyWindow: return "emptyWindow";
  }
  return "VocoraMCPAuditWindowError";
}

const char* VocoraMCPAuditWindowError::description() const noexcept {
  switch (case_) {
    case invalidSince:
      return "The start of the window (since) takes a duration such as 7d, 36h or 2w, a date such as 2025-03-01, "
             "or a date and time such as 2025-03-01T08:00:00Z.";
    case invalidUntil:
      return "The end of the window (until) takes a date such as 2025-03-07 or a date and time such as "
             "2025-03-07T18:00:00Z.";
    case emptyWindow: return "The window is empty: its start (since) lies after its end (until).";
  }
  return "The window is not valid.";
}

std::int64_t VocoraMCPAuditClientSummary::searchCalls() const noexcept {
  std::int64_t calls = 0;
  for (const VocoraMCPAuditSearch& search : searches) calls = saturatingAdd(calls, search.calls);
  return calls;
}

std::string_view credentialStateName(VocoraMCPCredentialState state) noexcept {
  switch (state) {
    case VocoraMCPCredentialState::active: return "active";
    case VocoraMCPCredentialState::revoked: return "revoked";
    case VocoraMCPCredentialState::discarded: return "discarded";
  }
  return "active";
}

VocoraMCPAuditWindow VocoraMCPAuditWindow::parse(std::optional<std::string_view> since,
                                                 std::optional<std::string_view> until, double now) {
  VocoraMCPAuditWindow window;
  const std::string_view sinceText = since.value_or("7d");
  if (const auto seconds = durationSeconds(sinceText)) {
    window.from = now - *seconds;
  } else if (const auto start = localDayStart(sinceText, false)) {
    window.from = *start;
  } else if (const auto instant = parseTimestamp(sinceText)) {
    window.from = *instant;
  } else {
    throw VocoraMCPAuditWindowError(VocoraMCPAuditWindowError::invalidSince);
  }
  if (!until) {
    window.to = now;
  } else if (const auto end = localDayStart(*until, true)) {
    // Up to the end of that day: the last instant before the next day begins.
    window.to = std::nextafter(*end, -std::numeric_limits<double>::infinity());
  } else if (const auto instant = parseTimestamp(*until)) {
    window.to = *instant;
  } else {
    throw VocoraMCPAuditWindowError(VocoraMCPAuditWindowError::invalidUntil);
  }
  window.from = clampToFourDigitYears(window.from);
  window.to = clampToFourDigitYears(window.to);
  if (window.from > window.to) throw VocoraMCPAuditWindowError(VocoraMCPAuditWindowError::emptyWindow);
  return window;
}

VocoraMCPAuditSummary summarizeAuditLog(const fs::path& accessRoot, const VocoraMCPAuditWindow& window,
                                        const std::optional<Uuid>& client) {
  VocoraMCPAuditSummary summary;
  summary.window = window;
  Counts counted;
  if (const std::optional<FileDescriptor> folder = openAuditFolder(accessRoot)) {
    const std::vector<std::string> names = auditDayFileNames(folder->get(), dayOf(window.from), dayOf(window.to));
    counted = countEvents(folder->get(), accessRoot / "audit", names, window);
  }
  summary.skippedLines = counted.skippedLines;
  if (!client) summary.unknownClientEvents = counted.malformedIdEvents;

  // Read after the log, so that a credential issued meanwhile is known rather than taken for a
  // discarded one.
  std::map<Uuid, VocoraMCPAuthorizationRecord> records;
  for (VocoraMCPAuthorizationRecord& r : VocoraMCPAuthorizationStore(accessRoot).listAuthorizations()) {
    records.emplace(r.clientId, std::move(r));
  }

  for (const auto& [id, tally] : counted.tallies) {
    if (client && id != *client) continue;
    const auto found = records.find(id);
    const VocoraMCPAuthorizationRecord* record = found == records.end() ? nullptr : &found->second;
    VocoraMCPAuditClientSummary row;
    if (record != nullptr) {
      row.displayName = record->displayName;
      row.state = record->isActive() ? VocoraMCPCredentialState::active : VocoraMCPCredentialState::revoked;
    } else if (tally.allowed > 0) {
      // Only a credential that existed is ever allowed.
      row.state = VocoraMCPCredentialState::discarded;
    } else {
      summary.unknownClientEvents = saturatingAdd(summary.unknownClientEvents, tally.events());
      continue;
    }
    row.clientId = id;
    row.firstAt = tally.firstAt;
    row.lastAt = tally.lastAt;
    row.allowed = tally.allowed;
    row.denied = tally.denied;
    row.error = tally.error;
    row.recordsReturned = tally.recordsReturned;
    row.recordsSummarised = tally.recordsSummarised;
    row.tools = tally.tools();
    row.searches = tally.searchList();
    summary.clients.push_back(std::move(row));
  }
  std::sort(summary.clients.begin(), summary.clients.end(), [](const auto& a, const auto& b) {
    if (a.lastAt != b.lastAt) return a.lastAt > b.lastAt;
    return a.clientId < b.clientId;
  });
  return summary;
}

std::string auditSummaryJson(const VocoraMCPAuditSummary& summary) {
  using nlohmann::json;
  json clients = json::array();
  for (const VocoraMCPAuditClientSummary& c : summary.clients) {
    json tools = json::object();
    for (const auto& [tool, count] : c.tools) tools[tool] = count;
    json searches = json::array();
    for (const VocoraMCPAuditSearch& s : c.searches) {
      searches.push_back({{"calls", s.calls},
                          {"firstAt", formatTimestamp(s.firstAt)},
                          {"lastAt", formatTimestamp(s.lastAt)},
                          {"recordsReturned", s.recordsReturned},
                          {"text", s.text}});
    }
    json client = {{"allowed", c.allowed},
                   {"clientId", c.clientId.lowerText()},
                   {"denied", c.denied},
                   {"error", c.error},
                   {"firstAt", formatTimestamp(c.firstAt)},
                   {"lastAt", formatTimestamp(c.lastAt)},
                   {"recordsReturned", c.recordsReturned},
                   {"recordsSummarised", c.recordsSummarised},
                   {"searches", std::move(searches)},
                   {"state", credentialStateName(c.state)},
                   {"tools", std::move(tools)}};
    if (c.displayName) client["displayName"] = *c.displayName;
    clients.push_back(std::move(client));
  }
  const json document = {{"clients", std::move(clients)},
                         {"from", formatTimestamp(summary.window.from)},
                         {"skippedLines", summary.skippedLines},
                         {"to", formatTimestamp(summary.window.to)},
                         {"unknownClients", summary.unknownClientEvents}};
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vocora
