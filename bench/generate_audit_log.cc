// Writes a synthetic audit log, with the access.json its credentials come from, for
// measuring `vocora-mcp-access audit` on a long log.
//
// Usage: generate_audit_log --access-root DIR [--days N] [--events-per-day N] [--last-day yyyy-MM-dd]
//                           [--seed N]
//
// Defaults: 365 days of 100,000 events each, the last day being today (UTC), so that the default
// window of the command (the last seven days) finds events. Six credentials are issued into
// DIR/access.json (one of them revoked afterwards); a seventh client, never in access.json, is
// allowed in the log as a discarded credential would be. The events follow the shapes the server
// writes: starts, list_transcript_apps and query_transcripts calls with their counts and bounds,
// refusals, failures, and starts with identifiers no credential has. The mix and the times of the
// events follow from the seed; the credentials' identifiers are fresh each run. Day files are
// written in full, owner-only; an existing day file is replaced, and the credentials are added to
// an existing access.json.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/history/Timestamp.h"

namespace {

namespace fs = std::filesystem;
using vocora::Uuid;

struct Shape {
  int days = 365;
  int eventsPerDay = 100'000;
  std::string lastDay;  // empty: today, UTC
  std::uint64_t seed = 22;
};

int usage() {
  std::fprintf(stderr,
               "Usage:\n  generate_audit_log --access-root DIR [--days N] [--events-per-day N] "
               "[--last-day yyyy-MM-dd] [--seed N]\n");
  return 2;
}

void append(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// One day file's worth of lines, built in memory and written at once.
class DayWriter {
 public:
  DayWriter(const std::vector<std::string>& credentials, const std::string& discarded, std::uint64_t seed)
      : credentials_(credentials), discarded_(discarded), random_(seed) {}

  // The lines of the UTC day that begins at `dayStart` (seconds since the Unix epoch).
  const std::string& day(std::int64_t dayStart, int events) {
    text_.clear();
    const std::string date = vocora::utcDayKey(static_cast<double>(dayStart) - vocora::kReferenceInstantUnixSeconds);
    const std::int64_t millisPerEvent = std::max<std::int64_t>(1, 86'400'000 / events);
    for (int i = 0; i < events; ++i) {
      const std::int64_t millis = std::min<std::int64_t>(i * millisPerEvent + pick(millisPerEvent), 86'399'999);
      event(date, millis);
    }
    return text_;
  }

 private:
  std::int64_t pick(std::int64_t bound) {
    return static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(bound));
  }

  void occurredAt(const std::string& date, std::int64_t millis) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", static_cast<int>(millis / 3'600'000),
                  static_cast<int>(millis / 60'000 % 60), static_cast<int>(millis / 1000 % 60),
                  static_cast<int>(millis % 1000));
    text_ += "\"occurredAt\":\"" + date + "T" + time + "Z\",";
  }

  // One line, keys in the order the audit log writes them.
  void event(const std::string& date, std::int64_t millis) {
    const std::int64_t roll = pick(1000);
    const std::string* client = &credentials_[static_cast<std::size_t>(pick(4))];  // the four most active
    if (roll >= 990) client = &discarded_;
    if (roll < 20) client = &credentials_[4 + static_cast<std::size_t>(pick(2))];  // the quiet and the revoked
    std::string unknown;
    if (roll >= 995) {  // a start nobody was issued for
      Uuid id;
      for (auto& byte : id.bytes) byte = static_cast<std::uint8_t>(random_());
      unknown = id.upperText();
    }

    text_ += '{';
    if (!unknown.empty()) {
      text_ += "\"clientId\":\"" + unknown + "\",";
      occurredAt(date, millis);
      text_ += "\"reasonCode\":\"authorization_unavailable\",\"result\":\"denied\",\"tool\":\"server_start\"}\n";
      return;
    }
    const bool query = roll % 10 < 6;
    const bool list = !query && roll % 10 < 9;
    if (!query && !list) {
      text_ += "\"clientId\":\"" + *client + "\",";
      occurredAt(date, millis);
      text_ += roll % 50 == 9 ? "\"reasonCode\":\"access_disabled\",\"result\":\"denied\",\"tool\":\"server_start\"}\n"
                              : "\"result\":\"allowed\",\"tool\":\"server_start\"}\n";
      return;
    }
    const bool failed = roll % 100 == 13;
    const bool denied = roll % 100 == 27;
    if (query) {
      text_ += "\"bundleIdentifierCount\":";
      append(text_, pick(3));
      text_ += ",\"clientId\":\"" + *client + "\",";
      if (roll % 3 == 0) text_ += "\"endedAtBefore\":\"" + date + "T00:00:00Z\",";
    } else {
      text_ += "\"clientId\":\"" + *client + "\",";
    }
    occurredAt(date, millis);
    if (failed || denied) {
      text_ += failed ? "\"reasonCode\":\"request_failed\",\"result\":\"error\","
                      : "\"reasonCode\":\"authorization_unavailable\",\"result\":\"denied\",";
    } else {
      text_ += "\"result\":\"allowed\",\"returnedRecordCount\":";
      append(text_, query ? pick(501) : 1000 + pick(20'000));
      text_ += ',';
    }
    if (query && roll % 2 == 0) text_ += "\"startedAtOrAfter\":\"2025-01-01T00:00:00.000+01:00\",";
    text_ += query ? "\"tool\":\"query_transcripts\"}\n" : "\"tool\":\"list_transcript_apps\"}\n";
  }

  const std::vector<std::string>& credentials_;
  const std::string& discarded_;
  std::mt19937_64 random_;
  std::string text_;
};

void writeWhole(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw std::system_error(errno, std::generic_category(), "write " + file.string());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  Shape shape;
  fs::path accessRoot;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (option == "--access-root") accessRoot = value;
    else if (option == "--days") shape.days = std::atoi(value);
    else if (option == "--events-per-day") shape.eventsPerDay = std::atoi(value);
    else if (option == "--last-day") shape.lastDay = value;
    else if (option == "--seed") shape.seed = std::strtoull(value, nullptr, 10);
    else return usage();
  }
  if (accessRoot.empty() || shape.days < 1 || shape.eventsPerDay < 1) return usage();
  try {
    std::int64_t lastDayStart = std::time(nullptr) / 86400 * 86400;
    if (!shape.lastDay.empty()) {
      const std::optional<double> instant = vocora::parseTimestamp(shape.lastDay + "T00:00:00Z");
      if (!instant) return usage();
      lastDayStart = static_cast<std::int64_t>(*instant + vocora::kReferenceInstantUnixSeconds);
    }

    const vocora::VocoraMCPAuthorizationStore store(accessRoot);
    store.setEnabled(true);
    std::vector<std::string> credentials;
    for (const char* name : {"Claude Desktop", "Codex", "Cursor", "Gemini CLI", "Qwen Code", "Old Script"}) {
      credentials.push_back(store.createAuthorization(name, std::nullopt, std::nullopt).clientId.lowerText());
    }
    store.revokeAuthorization(*Uuid::parse(credentials.back()));
    const std::string discarded = Uuid::random().lowerText();

    const fs::path folder = accessRoot / "audit";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    DayWriter writer(credentials, discarded, shape.seed);
    std::int64_t bytes = 0;
    for (int d = shape.days - 1; d >= 0; --d) {
      const std::int64_t dayStart = lastDayStart - std::int64_t{d} * 86400;
      const std::string& text = writer.day(dayStart, shape.eventsPerDay);
      const std::string date = vocora::utcDayKey(static_cast<double>(dayStart) - vocora::kReferenceInstantUnixSeconds);
      writeWhole(folder / (date + ".ndjson"), text);
      bytes += static_cast<std::int64_t>(text.size());
    }
    std::printf("wrote %d day files, %lld events, %.1f MB under %s\n", shape.days,
                static_cast<long long>(shape.days) * shape.eventsPerDay, static_cast<double>(bytes) / 1e6,
                folder.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_audit_log: %s\n", e.what());
    return 1;
  }
  return 0;
}
