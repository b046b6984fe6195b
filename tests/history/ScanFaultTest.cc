// The scan under faults that otherwise need a race or a starved process: a day file that changes
// while it is read, and calls that fail for want of descriptors, memory or a working disk. Each is
// fired deterministically through the file-system seam, or with a resource limit in a child process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/history/HistoryScan.h"
#include "tests/testing/HistoryFixture.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;
using fs_seam::Call;
using nlohmann::json;

// The path a descriptor is open on.
std::string pathOf(int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

bool isDayFileName(const char* name) {
  return name != nullptr && std::string_view(name).size() == 15 && std::string_view(name).ends_with(".json");
}

// A day file of application "Notes" with `count` records numbered from `first`.
json notesFile(std::string_view date, int first, int count) {
  json records = json::array();
  for (int n = first; n < first + count; ++n) records.push_back(testing::makeRecord("Notes", date, n, 1000.0 * n));
  return testing::makeDayFile("Notes", date, records);
}

// Replaces the bytes of `path` in place (no truncation, no new file) and gives it a modification
// time of its own, as a writer whose clock has moved on would.
void overwriteInPlace(const fs::path& path, const std::string& bytes) {
  static std::atomic<long> tick{1'000'000};
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const struct timespec times[2] = {{0, UTIME_OMIT}, {++tick, 0}};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

class ScanFaultTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "Transcripts"; }
  fs::path day(std::string_view date) const { return root() / "Notes" / (std::string(date) + ".json"); }

  testing::TempDir dir_;
};

// A file that changes between the status read before it and the read itself is read again, and
// judged only on bytes of one version; one that never holds still is rejected.
TEST_F(ScanFaultTest, JudgesADayFileOnOneVersionOfItsBytes) {
  // Two versions of the same size: five records numbered from 11, and five numbered from 21.
  const std::string first = notesFile("2024-05-01", 11, 5).dump();
  const std::string second = notesFile("2024-05-01", 21, 5).dump();
  ASSERT_EQ(first.size(), second.size());
  const struct Case {
    const char* name;
    // Runs before the n-th call of kind `when` on the day file (n from 1): a read, or a status read
    // of the open file (the first before its bytes are read, the second after).
    Call when;
    std::function<void(const fs::path&, int n)> before;
    std::size_t records;
    int firstId;
    std::int64_t skipped;
  } cases[] = {
      {"grows with blanks before its first read", Call::read,
       [](const fs::path& p, int n) {
         if (n == 1) std::ofstream(p, std::ios::app) << std::string(4000, ' ');
       },
       5, 11, 0},
      {"rewritten in place before its first read", Call::read,
       [&](const fs::path& p, int n) {
         if (n == 1) overwriteInPlace(p, second);
       },
       5, 21, 0},
      {"rewritten in place after its bytes were read", Call::fstat,
       [&](const fs::path& p, int n) {
         if (n == 2) overwriteInPlace(p, second);
       },
       5, 21, 0},
      {"grows with blanks after its bytes were read", Call::fstat,
       [](const fs::path& p, int n) {
         if (n == 2) std::ofstream(p, std::ios::app) << std::string(4000, ' ');
       },
       5, 11, 0},
      {"rewritten before every read", Call::read,
       [&](const fs::path& p, int n) { overwriteInPlace(p, n % 2 ? second : first); },
       0, 0, 1},
      {"grows before every read", Call::read,
       [](const fs::path& p, int) { std::ofstream(p, std::ios::app) << ' '; },
       0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(day("2024-05-01"), first);
    // A modification time in the past, so that any rewrite shows in it.
    const struct timespec past[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, day("2024-05-01").c_str(), past, 0), 0);
    const std::string file = fs::canonical(day("2024-05-01")).string();
    int calls = 0;
    LoadedHistory history;
    {
      fs_seam::ScopedHook hook([&](Call call, int fd, const char*) {
        if (call == c.when && pathOf(fd) == file) c.before(file, ++calls);
        return 0;
      });
      history = loadStoredRecords(root(), 1);
    }
    EXPECT_EQ(history.skippedFileCount, c.skipped);
    EXPECT_EQ(history.records.size(), c.records);
    for (std::size_t i = 0; i < std::min(c.records, history.records.size()); ++i) {
      EXPECT_EQ(history.records[i].id.upperText(), testing::recordId(c.firstId + static_cast<int>(i)));
    }
  }
}

// A failure of this process or the system ends the scan with that failure: never a result that
// looks complete with files missing. Failures that describe the file itself still only count it.
TEST_F(ScanFaultTest, ResourceFailuresEndTheScanAndFileFailuresCountTheFile) {
  for (int n = 1; n <= 3; ++n) {
    const std::string date = "2024-05-0" + std::to_string(n);
    testing::writeDayFile(root(), "Notes", date, notesFile(date, n, 1));
    testing::writeDayFile(root(), "Mail", date,
                          testing::makeDayFile("Mail", date, json::array({testing::makeRecord("Mail", date, 10 + n, 1)})));
  }
  const struct Case {
    const char* name;
    Call call;
    // Which call of that kind fails, counted over the whole scan from 1; 0 means every one that
    // `matches` accepts.
    int which;
    std::function<bool(int fd, const char* name)> matches;
    int err;
    const char* thrown;
    std::int64_t skipped;  // when nothing is thrown
  } cases[] = {
      {"no descriptor left to open a day file", Call::open, 2, [](int, const char* name) { return isDayFileName(name); },
       EMFILE, "errno:EMFILE", 0},
      {"system file table full", Call::open, 1, [](int, const char* name) { return isDayFileName(name); }, ENFILE,
       "errno:ENFILE", 0},
      {"no descriptor left to open an application directory", Call::open, 1,
       [](int, const char* name) { return name != nullptr && std::string_view(name) == "Mail"; }, EMFILE,
       "errno:EMFILE", 0},
      {"no memory for a directory stream", Call::fdopendir, 2, [](int, const char*) { return true; }, ENOMEM,
       "errno:ENOMEM", 0},
      {"no memory to read a day file's status", Call::fstat, 3, [](int, const char*) { return true; }, ENOMEM,
       "errno:ENOMEM", 0},
      {"I/O error reading an open day file", Call::read, 4, [](int, const char*) { return true; }, EIO, "errno:EIO",
       0},
      {"day file without permission", Call::open, 0, [](int, const char* name) { return isDayFileName(name); },
       EACCES, "nothing", 6},
      {"day file vanished since the listing", Call::open, 2, [](int, const char* name) { return isDayFileName(name); },
       ENOENT, "nothing", 1},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      std::mutex mutex;
      int seen = 0;
      LoadedHistory history;
      fs_seam::ScopedHook hook([&](Call call, int fd, const char* name) {
        if (call != c.call || !c.matches(fd, name)) return 0;
        std::lock_guard lock(mutex);
        return ++seen == c.which || c.which == 0 ? c.err : 0;
      });
      EXPECT_EQ(testing::thrownBy([&] { history = loadStoredRecords(root(), workers); }), c.thrown);
      if (std::string_view(c.thrown) == "nothing") {
        EXPECT_EQ(history.skippedFileCount, c.skipped);
        EXPECT_EQ(history.records.size(), 6u - static_cast<std::size_t>(c.skipped));
      }
    }
  }
}

// Runs `body` in a child process and answers its exit status: 0 when it kept every expectation.
int inChild(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The descriptors the process has open.
std::vector<int> openDescriptors() {
  std::vector<int> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) open.push_back(std::stoi(entry.path().filename().string()));
  return open;
}

// However many applications the history holds, the scan needs the root, the directory being
// listed, and one directory and one file per worker.
#if defined(__SANITIZE_ADDRESS__)
#define VOCORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOCORA_UNDER_ASAN 1
#endif
#endif

// The sanitizers' runtime checks that memory is readable through a pipe of its own, opened and
// closed in the checking thread whenever it meets an object type it has not checked lately.
#if defined(VOCORA_UNDER_ASAN)
constexpr rlim_t kSanitizerDescriptorsPerWorker = 2;
#else
constexpr rlim_t kSanitizerDescriptorsPerWorker = 0;
#endif

TEST_F(ScanFaultTest, NeedsAHandfulOfDescriptors) {
  constexpr int kApplications = 40;
  for (int app = 0; app < kApplications; ++app) {
    const std::string key = "App" + std::to_string(app);
    for (const char* date : {"2024-05-01", "2024-05-02"}) {
      testing::writeDayFile(root(), key, date,
                            testing::makeDayFile(key, date, json::array({testing::makeRecord(key, date, app, 1)})));
    }
  }
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    const int status = inChild([&] {
      // Standard input, output and error stay open; nothing else does.
      for (int fd : openDescriptors()) {
        if (fd > 2) ::close(fd);
      }
      const rlim_t limit = 3 + 2 + 2 * workers + kSanitizerDescriptorsPerWorker * workers;
      const struct rlimit descriptors = {limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) return false;
      LoadedHistory history;
      const std::string thrown = testing::thrownBy([&] { history = loadStoredRecords(root(), workers); });
      const bool whole = thrown == "nothing" && history.records.size() == 2 * kApplications &&
                         history.skippedFileCount == 0;
      if (!whole) {
        std::fprintf(stderr, "thrown %s, records %zu, skipped %lld\n", thrown.c_str(), history.records.size(),
                     static_cast<long long>(history.skippedFileCount));
      }
      return whole;
    });
    EXPECT_EQ(status, 0);
  }
}

// A valid day file that cannot be decoded for want of memory fails the scan; it is not rejected.
TEST_F(ScanFaultTest, RunningOutOfMemoryFailsTheScanInsteadOfRejectingTheFile) {
#if defined(VOCORA_UNDER_ASAN)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit this test sets";
#else
  std::string bytes = notesFile("2024-05-01", 1, 1).dump();
  bytes.resize(static_cast<std::size_t>(kMaxDayFileBytes), ' ');
  testing::writeFile(day("2024-05-01"), bytes);
  testing::writeDayFile(root(), "Notes", "2024-05-02", notesFile("2024-05-02", 2, 1));
  const int status = inChild([&] {
    // Room for what the process has mapped now and a little more, far less than the file needs.
    long mappedKiB = 0;
    std::ifstream statusFile("/proc/self/status");
    for (std::string line; std::getline(statusFile, line);) {
      if (line.rfind("VmSize:", 0) == 0) mappedKiB = std::stol(line.substr(7));
    }
    const rlim_t limit = static_cast<rlim_t>(mappedKiB + 48 * 1024) * 1024;
    const struct rlimit space = {limit, limit};
    if (::setrlimit(RLIMIT_AS, &space) != 0) return false;
    LoadedHistory history;
    const std::string thrown = testing::thrownBy([&] { history = loadStoredRecords(root(), 1); });
    if (thrown == "other:std::bad_alloc") return true;
    std::fprintf(stderr, "thrown %s, records %zu, skipped %lld\n", thrown.c_str(), history.records.size(),
                 static_cast<long long>(history.skippedFileCount));
    return false;
  });
  EXPECT_EQ(status, 0);
#endif
}

}  // namespace
}  // namespace vocora
