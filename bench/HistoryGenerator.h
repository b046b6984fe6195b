// A deterministic generator of synthetic transcript histories, for benchmarks and demos.
//
// The same parameters always give byte-identical trees. Texts mix English words and CJK
// ideographs; a share of transcripts is long (3,000 characters or more).
#pragma once

#include <cstdint>
#include <filesystem>

namespace vocora::bench {

struct HistoryShape {
  int applications = 20;
  int days = 365;
  int recordsPerDay = 30;
  double cjkShare = 0.40;   // share of transcripts written in CJK ideographs
  double longShare = 0.01;  // share of transcripts of 3,000 characters or more
  std::uint64_t seed = 2001;

  static HistoryShape year() { return {}; }
  static HistoryShape decade() {
    HistoryShape shape;
    shape.days = 3650;
    return shape;
  }
};

struct GeneratedHistory {
  std::int64_t files = 0;
  std::int64_t records = 0;
  std::int64_t bytes = 0;
};

// Writes the history under `root` (created if needed; existing day files are overwritten).
GeneratedHistory generateHistory(const std::filesystem::path& root, const HistoryShape& shape);

}  // namespace vocora::bench
