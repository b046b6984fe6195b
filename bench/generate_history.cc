// Writes a deterministic synthetic transcript history.
//
// Usage: generate_history --out DIR [--preset year|decade] [--applications N] [--days N]
//                         [--records-per-day N] [--cjk-share F] [--long-share F] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bench/HistoryGenerator.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "Usage:\n  generate_history --out DIR [--preset year|decade] [--applications N] [--days N]\n"
               "                   [--records-per-day N] [--cjk-share F] [--long-share F] [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vocora::bench::HistoryShape shape;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (option == "--out") out = value;
    else if (option == "--preset" && std::strcmp(value, "year") == 0) shape = vocora::bench::HistoryShape::year();
    else if (option == "--preset" && std::strcmp(value, "decade") == 0) shape = vocora::bench::HistoryShape::decade();
    else if (option == "--applications") shape.applications = std::atoi(value);
    else if (option == "--days") shape.days = std::atoi(value);
    else if (option == "--records-per-day") shape.recordsPerDay = std::atoi(value);
    else if (option == "--cjk-share") shape.cjkShare = std::atof(value);
    else if (option == "--long-share") shape.longShare = std::atof(value);
    else if (option == "--seed") shape.seed = std::strtoull(value, nullptr, 10);
    else return usage();
  }
  if (out.empty()) return usage();
  try {
    const auto result = vocora::bench::generateHistory(out, shape);
    std::printf("wrote %lld day files, %lld records, %.1f MB under %s\n", static_cast<long long>(result.files),
                static_cast<long long>(result.records), static_cast<double>(result.bytes) / 1e6, out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_history: %s\n", e.what());
    return 1;
  }
  return 0;
}
