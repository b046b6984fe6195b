// Measures the history store against the raw cost of reading the same files, side by side.
//
// Usage: history_benchmark [--preset year|decade|small] [--root DIR] [benchmark flags...]
//        history_benchmark --measure-peak decode32
//
// The tree is generated once per preset under DIR (default: $TMPDIR/vocora-bench/<preset>) and
// reused. After the timings, a table gives each operation's ratio to the raw read with one thread
// and to the bare parse (the parser's floor) with the same number of threads, and the peak resident
// memory of one query and one listing, each measured in a fresh process.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "VocoraMCP/StdioServer.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/history/DayFile.h"
#include "VocoraMCPKit/history/HistoryScan.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"
#include "VocoraMCPKit/service/VocoraMCPService.h"
#include "bench/HistoryGenerator.h"

namespace {

namespace fs = std::filesystem;
using vocora::VocoraMCPHistoryStore;
using vocora::VocoraMCPTranscriptQuery;

fs::path gRoot;

// Every day file of the tree, in listing order.
std::vector<fs::path> dayFiles(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& app : fs::directory_iterator(root)) {
    if (!app.is_directory() || app.path().filename().string()[0] == '.') continue;
    for (const auto& file : fs::directory_iterator(app.path())) files.push_back(file.path());
  }
  return files;
}

// Spreads `files` over `threads` threads that take them in turn. Each thread makes its own `State`
// and calls perFile(state, file) for each file it takes, which answers a count; answers the sum of
// the counts.
template <typename State, typename PerFile>
std::size_t acrossThreads(const std::vector<fs::path>& files, unsigned threads, PerFile perFile) {
  std::atomic<std::size_t> next{0}, total{0};
  auto work = [&] {
    State state;
    std::size_t sum = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) sum += perFile(state, files[i]);
    total += sum;
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();
  return total;
}

// The floor: every day file read whole into one reused buffer per thread, `threads` threads taking
// files in turn. Answers the number of bytes read.
std::size_t readEveryDayFile(const std::vector<fs::path>& files, unsigned threads) {
  return acrossThreads<std::vector<char>>(files, threads, [](std::vector<char>& buffer, const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::size_t{0};
    struct stat st;
    ::fstat(fd, &st);
    if (buffer.size() < static_cast<std::size_t>(st.st_size) + 1) buffer.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t bytes = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<std::size_t>(n);
    ::close(fd);
    return bytes;
  });
}

// The parser's floor: every day file read whole into one reused, padded buffer per thread, parsed
// with simdjson's DOM parser, and the type of every member of the file and of every record looked
// at; no other rule. Answers the number of records seen.
// With `mapped`, a file whose last page leaves room for the parser's padding is mapped (read-only,
// private) instead of read, as the choice between the two is measured.
std::size_t parseEveryDayFile(const std::vector<fs::path>& files, unsigned threads, bool mapped = false) {
  struct Parse {
    simdjson::dom::parser parser;
    std::vector<char> buffer;
  };
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return acrossThreads<Parse>(files, threads, [&](Parse& state, const fs::path& path) {
    std::size_t records = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return records;
    struct stat st;
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    const char* bytes = nullptr;
    void* mapping = MAP_FAILED;
    std::size_t length = 0;
    if (mapped && size > 0 && page - size % page >= simdjson::SIMDJSON_PADDING && size % page != 0) {
      mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    if (mapping != MAP_FAILED) {
      bytes = static_cast<const char*>(mapping);
      length = size;
    } else {
      std::vector<char>& buffer = state.buffer;
      if (buffer.size() < size + simdjson::SIMDJSON_PADDING) buffer.resize(size + simdjson::SIMDJSON_PADDING);
      for (ssize_t n; length < size && (n = ::read(fd, buffer.data() + length, size - length)) > 0;) {
        length += static_cast<std::size_t>(n);
      }
      bytes = buffer.data();
    }
    ::close(fd);
    simdjson::dom::element document;
    const bool parsed = !state.parser.parse(reinterpret_cast<const std::uint8_t*>(bytes), length, false).get(document);
    if (mapping != MAP_FAILED) ::munmap(mapping, size);  // the DOM's strings live in the parser
    if (!parsed) return records;
    simdjson::dom::object file;
    if (document.get_object().get(file)) return records;
    std::size_t typed = 0;
    for (auto field : file) {
      if (field.key != "records") {
        typed += field.value.type() == simdjson::dom::element_type::STRING;
        continue;
      }
      simdjson::dom::array array;
      if (field.value.get_array().get(array)) continue;
      for (simdjson::dom::element record : array) {
        simdjson::dom::object object;
        if (record.get_object().get(object)) continue;
        for (auto member : object) {
          std::string_view text;
          typed += member.value.type() == simdjson::dom::element_type::STRING && !member.value.get_string().get(text);
        }
        ++records;
      }
    }
    benchmark::DoNotOptimize(typed);
    return records;
  });
}

VocoraMCPTranscriptQuery oneWeekQuery() {
  VocoraMCPTranscriptQuery q;
  q.startedAtOrAfter = "2025-06-01T00:00:00Z";
  q.endedAtBefore = "2025-06-08T00:00:00Z";
  return q;
}

// Argument 0 of every benchmark is the number of threads reading or scanning.
unsigned threadsOf(const benchmark::State& state) { return static_cast<unsigned>(state.range(0)); }

// Every application directory of the tree listed with readdir, as a scan lists them before it reads
// a file; the floors above take their list of files ready-made.
void BM_ListTree(benchmark::State& state) {
  (void)threadsOf(state);
  for (auto _ : state) {
    std::size_t entries = 0;
    DIR* root = ::opendir(gRoot.c_str());
    while (const dirent* app = ::readdir(root)) {
      if (app->d_name[0] == '.') continue;
      const int fd = ::openat(::dirfd(root), app->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
      if (dir == nullptr) continue;
      while (::readdir(dir) != nullptr) ++entries;
      ::closedir(dir);
    }
    ::closedir(root);
    benchmark::DoNotOptimize(entries);
  }
}

void BM_RawRead(benchmark::State& state) {
  const std::vector<fs::path> files = dayFiles(gRoot);
  std::size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = readEveryDayFile(files, threadsOf(state)));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_BareParse(benchmark::State& state) {
  const std::vector<fs::path> files = dayFiles(gRoot);
  std::size_t records = 0;
  for (auto _ : state) benchmark::DoNotOptimize(records = parseEveryDayFile(files, threadsOf(state)));
  state.counters["records"] = static_cast<double>(records);
}

void BM_BareParseMapped(benchmark::State& state) {
  const std::vector<fs::path> files = dayFiles(gRoot);
  std::size_t records = 0;
  for (auto _ : state) benchmark::DoNotOptimize(records = parseEveryDayFile(files, threadsOf(state), true));
  state.counters["records"] = static_cast<double>(records);
}

void BM_ListApplications(benchmark::State& state) {
  VocoraMCPHistoryStore store(gRoot, threadsOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(store.listApplications());
}

void BM_QueryDefaults(benchmark::State& state) {
  VocoraMCPHistoryStore store(gRoot, threadsOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(store.query({}));
}

void BM_QueryLimit500(benchmark::State& state) {
  VocoraMCPHistoryStore store(gRoot, threadsOf(state));
  VocoraMCPTranscriptQuery q;
  q.limit = 500;
  for (auto _ : state) benchmark::DoNotOptimize(store.query(q));
}

void BM_QueryOneWeek(benchmark::State& state) {
  VocoraMCPHistoryStore store(gRoot, threadsOf(state));
  const VocoraMCPTranscriptQuery q = oneWeekQuery();
  for (auto _ : state) benchmark::DoNotOptimize(store.query(q));
}

// A search for a word in most of the history's English texts, and for one in none of them (see
// kToolCalls).
void BM_QuerySearchCommon(benchmark::State& state) {
  VocoraMCPHistoryStore store(gRoot, threadsOf(state));
  VocoraMCPTranscriptQuery q;
  q.text = "meeting";
  for (auto _ : state) benchmark::DoNotOptimize(store.query(q));
}

void BM_QuerySearchRare(benchmark::State& state) {
  VocoraMCPHistoryStore store(gRoot, threadsOf(state));
  VocoraMCPTranscriptQuery q;
  q.text = "invoice";
  for (auto _ : state) benchmark::DoNotOptimize(store.query(q));
}

// One server over the tree, as an agent client starts it: a credential issued in a scratch access
// root, the service scanning with the default worker count.
class BenchServer {
 public:
  explicit BenchServer(std::optional<std::size_t> pageBudget = std::nullopt)
      : accessRoot_(fs::temp_directory_path() / "vocora-bench" / ("access-" + std::to_string(::getpid()))) {
    fs::remove_all(accessRoot_);
    vocora::VocoraMCPAuthorizationStore store(accessRoot_);
    store.setEnabled(true);
    const auto credential = store.createAuthorization("Benchmark", std::nullopt, std::nullopt);
    service_.emplace(vocora::VocoraMCPPaths{gRoot, accessRoot_}, credential.clientId.lowerText(), credential.token);
    server_.emplace(*service_, vocora::server::ToolCallSettings{pageBudget});
  }
  ~BenchServer() { fs::remove_all(accessRoot_); }

  // The response line to a tools/call of `tool` with `arguments` (JSON text).
  std::string call(const char* tool, const std::string& arguments) {
    const std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
                                tool + R"(","arguments":)" + arguments + "}}";
    return *server_->respond(request);
  }

 private:
  fs::path accessRoot_;
  std::optional<vocora::VocoraMCPService> service_;
  std::optional<vocora::server::VocoraMCPStdioServer> server_;
};

// A full query through the protocol layer: the request line in, the response line out, with the
// credential check and the audit append of every call. Argument 1 is the page budget (0: none);
// argument 2 the limit (0: the default).
void BM_ToolCallQuery(benchmark::State& state) {
  (void)threadsOf(state);
  BenchServer server(state.range(1) > 0 ? std::optional<std::size_t>(state.range(1)) : std::nullopt);
  const std::string arguments = state.range(2) > 0 ? R"({"limit":)" + std::to_string(state.range(2)) + "}" : "{}";
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = server.call("query_transcripts", arguments).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

// The calls an agent makes, each through one server as BM_ToolCallQuery's, without a page budget:
// the largest page, the listing, a week, and searches of the history's texts (its English words
// come from a list of 21, so "meeting" is in most of them and "invoice" in none; its Chinese
// ideographs are drawn at random, so a word of two is rare).
struct ToolCallCase {
  const char* name;
  const char* tool;
  const char* arguments;
};
constexpr ToolCallCase kToolCalls[] = {
    {"call_limit_500", "query_transcripts", R"({"limit":500})"},
    {"call_listing", "list_transcript_apps", "{}"},
    {"call_week", "query_transcripts",
     R"({"startedAtOrAfter":"2025-06-01T00:00:00Z","endedAtBefore":"2025-06-08T00:00:00Z"})"},
    {"call_search_common", "query_transcripts", R"({"text":"meeting"})"},
    {"call_search_rare", "query_transcripts", R"({"text":"invoice"})"},
    {"call_search_chinese", "query_transcripts", R"({"text":"\u4f1a\u8bae"})"},
    {"call_search_phrase", "query_transcripts", R"({"text":"\"call the\""})"},
};

void BM_ToolCall(benchmark::State& state, const ToolCallCase& c) {
  (void)threadsOf(state);
  BenchServer server;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = server.call(c.tool, c.arguments).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

// Keeps the console output and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      seconds_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime() / 1e3;  // in ms
      cpuSeconds_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime() / 1e3;
    }
  }
  const std::map<std::string, double>& seconds() const { return seconds_; }
  const std::map<std::string, double>& cpuSeconds() const { return cpuSeconds_; }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> cpuSeconds_;
};

// Peak resident memory, in MiB, of a fresh process that runs one operation once. The child reports
// its own high-water mark: the kernel's account of a forked child would include the parent's pages.
double peakResidentMiB(const char* self, const char* operation) {
  const std::string command = std::string("'") + self + "' --measure-peak " + operation + " --root '" + gRoot.string() + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  double kib = -1;
  if (std::fscanf(child, "%lf", &kib) != 1) kib = -1;
  ::pclose(child);
  return kib / 1024.0;
}

// The process's own peak resident memory in KiB (VmHWM).
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The process's own memory figure `key` ("VmPeak:", "VmSize:", "VmHWM:", "VmRSS:") in KiB.
long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// A valid day file of exactly the largest accepted size: records with a transcript of a few hundred
// characters, then blanks.
void writeLargestDayFile(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::string bytes =
      R"({"formatVersion":1,"applicationKey":"Notes","applicationName":"Notes","bundleIdentifier":"com.example.notes",)"
      R"("localDateKey":"2025-01-01","records":[)";
  std::string text;
  while (text.size() < 400) text += "a transcript of medium length, ";
  const std::string record =
      R"({"schemaVersion":1,"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","sessionID":"11111111-2222-4333-8444-555555555555",)"
      R"("startedAt":757382400,"endedAt":757382410,"localDateKey":"2025-01-01","timeZoneIdentifier":"Europe/Berlin",)"
      R"("applicationKey":"Notes","applicationName":"Notes","bundleIdentifier":"com.example.notes","source":"dictation",)"
      R"("originalTranscript":")" + text + R"(","captureMethodVersion":1})";
  const auto limit = static_cast<std::size_t>(vocora::kMaxDayFileBytes);
  for (bool first = true; bytes.size() + record.size() + 3 < limit; first = false) {
    if (!first) bytes += ',';
    bytes += record;
  }
  bytes += "]}";
  bytes.resize(limit, ' ');
  std::ofstream(file, std::ios::binary) << bytes;
}

// Decodes one day file of the largest accepted size with one decoder, then a small one, and prints
// the process's address space and resident memory before, at the peak, and after the small file.
int measureDecode() {
  const fs::path dir = fs::temp_directory_path() / ("vocora-bench-decode-" + std::to_string(::getpid()));
  writeLargestDayFile(dir / "Notes" / "2025-01-01.json");
  std::string small;
  {
    std::ifstream in(dir / "Notes" / "2025-01-01.json", std::ios::binary);
    small.resize(4096);
    in.read(small.data(), static_cast<std::streamsize>(small.size()));
  }
  const int dirFd = ::open((dir / "Notes").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<vocora::StoredRecordView> records;
  const long sizeBefore = statusKiB("VmSize:"), rssBefore = statusKiB("VmRSS:");
  vocora::DayFileDecoder decoder;
  const bool accepted = decoder.readAndDecode(dirFd, "2025-01-01.json", "Notes", "2025-01-01", records);
  const std::size_t count = records.size();
  const long peak = statusKiB("VmPeak:"), hwm = statusKiB("VmHWM:");
  // A small file next: the decoder gives back what the large one needed.
  const std::string smallFile = R"({"formatVersion":1,"applicationKey":"Notes","applicationName":"Notes",)"
                                R"("bundleIdentifier":"","localDateKey":"2025-01-01","records":[]})";
  decoder.decode(smallFile, "Notes", "2025-01-01", records);
  const long sizeAfter = statusKiB("VmSize:"), rssAfter = statusKiB("VmRSS:");
  ::close(dirFd);
  fs::remove_all(dir);
  std::printf("decoding one %lld-byte day file (%s, %zu records), in MiB:\n", static_cast<long long>(vocora::kMaxDayFileBytes),
              accepted ? "accepted" : "rejected", count);
  std::printf("  %-34s %10s %10s\n", "", "address", "resident");
  auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("  %-34s %10.1f %10.1f\n", "before", mib(sizeBefore), mib(rssBefore));
  std::printf("  %-34s %10.1f %10.1f\n", "peak", mib(peak), mib(hwm));
  std::printf("  %-34s %10.1f %10.1f\n", "peak less before", mib(peak - sizeBefore), mib(hwm - rssBefore));
  std::printf("  %-34s %10.1f %10.1f\n", "after a small file, same decoder", mib(sizeAfter), mib(rssAfter));
  return accepted ? 0 : 1;
}

int measurePeak(const char* operation) {
  if (std::strcmp(operation, "decode32") == 0) return measureDecode();
  VocoraMCPHistoryStore store(gRoot);
  if (std::strcmp(operation, "query") == 0) benchmark::DoNotOptimize(store.query({}));
  else if (std::strcmp(operation, "query500") == 0) {
    VocoraMCPTranscriptQuery q;
    q.limit = 500;
    benchmark::DoNotOptimize(store.query(q));
  } else if (std::strcmp(operation, "list") == 0) benchmark::DoNotOptimize(store.listApplications());
  std::printf("%ld\n", peakResidentKiB());
  return 0;
}

void ensureTree(const std::string& preset) {
  if (fs::exists(gRoot / ".complete")) return;
  vocora::bench::HistoryShape shape = preset == "decade" ? vocora::bench::HistoryShape::decade()
                                      : preset == "small" ? vocora::bench::HistoryShape{3, 30, 10}
                                                          : vocora::bench::HistoryShape::year();
  std::fprintf(stderr, "generating the %s history under %s ...\n", preset.c_str(), gRoot.c_str());
  const auto generated = vocora::bench::generateHistory(gRoot, shape);
  std::ofstream(gRoot / ".complete") << generated.files << " files, " << generated.records << " records, "
                                     << generated.bytes << " bytes\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string preset = "year";
  std::vector<char*> rest{argv[0]};
  const char* peakOperation = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--preset") == 0 && i + 1 < argc) preset = argv[++i];
    else if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) gRoot = argv[++i];
    else if (std::strcmp(argv[i], "--measure-peak") == 0 && i + 1 < argc) peakOperation = argv[++i];
    else rest.push_back(argv[i]);
  }
  if (gRoot.empty()) gRoot = fs::temp_directory_path() / "vocora-bench" / preset;
  if (peakOperation != nullptr) return measurePeak(peakOperation);
  ensureTree(preset);
  {
    std::ifstream summary(gRoot / ".complete");
    std::string line;
    std::getline(summary, line);
    std::printf("history: %s (%s)\n", gRoot.c_str(), line.c_str());
  }

  const auto all = static_cast<std::int64_t>(vocora::defaultScanWorkers());
  auto add = [&](const char* name, void (*fn)(benchmark::State&), bool bothThreadCounts) {
    // CPU time is that of the whole process, every thread included: on a busy machine it is the
    // steadier figure of the two.
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
    if (bothThreadCounts && all > 1) b->Arg(1);
    b->Arg(all);
  };
  add("list_tree", BM_ListTree, false);
  add("raw_read", BM_RawRead, true);
  add("bare_parse", BM_BareParse, true);
  add("bare_parse_mapped", BM_BareParseMapped, true);
  add("query_defaults", BM_QueryDefaults, true);
  add("query_limit_500", BM_QueryLimit500, true);
  add("query_one_week", BM_QueryOneWeek, false);
  add("list_applications", BM_ListApplications, true);
  add("query_search_common", BM_QuerySearchCommon, true);
  add("query_search_rare", BM_QuerySearchRare, true);
  // The tool call with and without a page budget (Gemini CLI's figure), for the default page and
  // for limit 500.
  for (const std::int64_t limit : {0, 500}) {
    for (const std::int64_t budget : {0, 38000}) {
      benchmark::RegisterBenchmark("tools_call_query", BM_ToolCallQuery)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MeasureProcessCPUTime()
          ->Args({all, budget, limit});
    }
  }

  for (const ToolCallCase& c : kToolCalls) {
    benchmark::RegisterBenchmark(c.name, BM_ToolCall, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Arg(all);
  }

  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Each operation against the raw read with one thread, and against the bare parse with the same
  // number of threads, in elapsed time and in CPU time of all threads.
  for (const auto* table : {&reporter.seconds(), &reporter.cpuSeconds()}) {
    const auto& seconds = *table;
    const auto raw = seconds.find("raw_read/1");
    if (raw == seconds.end() || raw->second <= 0) continue;
    std::printf("\n%-24s %10s %14s %22s\n", "operation/threads", table == &reporter.seconds() ? "ms" : "CPU ms",
                "x raw read/1", "x bare parse, same/t");
    for (const auto& [name, value] : seconds) {
      const std::string threads = name.substr(name.rfind('/') + 1);
      const auto parse = seconds.find("bare_parse/" + threads);
      const double toParse = parse != seconds.end() && parse->second > 0 ? value / parse->second : 0;
      std::printf("%-24s %10.1f %14.2f %22.2f\n", name.c_str(), value * 1e3, value / raw->second, toParse);
    }
  }
  // The searches against the listing, both through the server.
  for (const auto* table : {&reporter.seconds(), &reporter.cpuSeconds()}) {
    const auto& seconds = *table;
    const std::string all_ = "/" + std::to_string(all);
    const auto listing = seconds.find("call_listing" + all_);
    if (listing == seconds.end() || listing->second <= 0) continue;
    std::printf("\n%-24s %10s %14s\n", "search/threads", table == &reporter.seconds() ? "ms" : "CPU ms", "x listing");
    for (const auto& [name, value] : seconds) {
      if (name.rfind("call_search", 0) != 0) continue;
      std::printf("%-24s %10.1f %14.2f\n", name.c_str(), value * 1e3, value / listing->second);
    }
  }
  std::printf("\npeak resident memory of one operation in a fresh process:\n");
  for (const char* operation : {"query", "query500", "list"}) {
    std::printf("  %-10s %8.1f MiB\n", operation, peakResidentMiB(argv[0], operation));
  }
  benchmark::Shutdown();
  return 0;
}
