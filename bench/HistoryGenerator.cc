#include "bench/HistoryGenerator.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vocora::bench {
namespace {

// xorshift64*: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed ? seed : 1) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

constexpr const char* kWords[] = {"remind", "me",     "to",      "call",   "the",     "team",   "about",
                                  "launch", "notes",  "meeting", "draft",  "email",   "tomorrow", "please",
                                  "budget", "review", "and",     "send",   "summary", "after",  "lunch"};

void appendCodePoint(std::string& out, unsigned cp) {
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

std::string transcript(Random& random, bool cjk, int characters) {
  std::string out;
  if (cjk) {
    for (int i = 0; i < characters; ++i) appendCodePoint(out, 0x4E00 + static_cast<unsigned>(random.below(0x5000)));
    return out;
  }
  while (static_cast<int>(out.size()) < characters) {
    if (!out.empty()) out += ' ';
    out += kWords[random.below(static_cast<int>(std::size(kWords)))];
  }
  return out;
}

std::string uuid(Random& random) {
  char buffer[40];
  const std::uint64_t a = random.next(), b = random.next();
  std::snprintf(buffer, sizeof buffer, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buffer;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

GeneratedHistory generateHistory(const std::filesystem::path& root, const HistoryShape& shape) {
  Random random(shape.seed);
  GeneratedHistory result;
  constexpr long kFirstDay = 20089;  // 2025-01-01
  for (int app = 0; app < shape.applications; ++app) {
    char key[32], bundle[48], name[32];
    std::snprintf(key, sizeof key, "App%02d", app + 1);
    std::snprintf(bundle, sizeof bundle, "com.example.app%02d", app + 1);
    std::snprintf(name, sizeof name, "Application %d", app + 1);
    const auto directory = root / key;
    std::filesystem::create_directories(directory);
    for (int day = 0; day < shape.days; ++day) {
      int y, m, d;
      civilFromDays(kFirstDay + day, y, m, d);
      char dateKey[32];
      std::snprintf(dateKey, sizeof dateKey, "%04d-%02d-%02d", y, m, d);
      std::string json = "{\"formatVersion\":1,\"applicationKey\":\"" + std::string(key) +
                         "\",\"applicationName\":\"" + name + "\",\"bundleIdentifier\":\"" + bundle +
                         "\",\"localDateKey\":\"" + dateKey + "\",\"records\":[";
      // Unix seconds of the day's start, relative to 2001-01-01.
      const double dayStart = static_cast<double>(kFirstDay + day) * 86400.0 - 978307200.0;
      for (int r = 0; r < shape.recordsPerDay; ++r) {
        const bool cjk = random.unit() < shape.cjkShare;
        const bool isLong = random.unit() < shape.longShare;
        const int characters = isLong ? 3000 + random.below(1000) : 20 + random.below(cjk ? 120 : 400);
        const double ended = dayStart + 28800 + r * 1200 + random.below(1000000) / 1000.0;
        const double started = ended - 5 - random.below(60000) / 1000.0;
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "\"startedAt\":%.3f,\"endedAt\":%.3f,", started, ended);
        if (r > 0) json += ',';
        json += "{\"schemaVersion\":1,\"id\":\"" + uuid(random) + "\",\"sessionID\":\"" + uuid(random) + "\"," +
                numbers + "\"localDateKey\":\"" + dateKey +
                "\",\"timeZoneIdentifier\":\"Europe/Berlin\",\"applicationKey\":\"" + key +
                "\",\"applicationName\":\"" + name + "\",\"bundleIdentifier\":\"" + bundle +
                "\",\"source\":\"dictation\",\"originalTranscript\":\"" + transcript(random, cjk, characters) +
                "\",\"captureMethodVersion\":1}";
        ++result.records;
      }
      json += "]}";
      std::ofstream out(directory / (std::string(dateKey) + ".json"), std::ios::binary | std::ios::trunc);
      out.write(json.data(), static_cast<std::streamsize>(json.size()));
      if (!out) throw std::runtime_error("cannot write a day file under " + directory.string());
      ++result.files;
      result.bytes += static_cast<std::int64_t>(json.size());
    }
  }
  return result;
}

}  // namespace vocora::bench
