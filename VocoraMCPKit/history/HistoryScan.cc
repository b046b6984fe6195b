#include "VocoraMCPKit/history/HistoryScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/storage/EntryStatus.h"

namespace vocora {
namespace {

// An open directory stream; closes it on every path out of a scope.
class Directory {
 public:
  // Takes ownership of `fd`; answers a closed Directory when fd is negative or cannot be streamed.
  explicit Directory(int fd) noexcept {
    if (fd >= 0) {
      dir_ = ::fdopendir(fd);
      if (dir_ == nullptr) ::close(fd);
    }
  }
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  bool isOpen() const noexcept { return dir_ != nullptr; }
  int fd() const noexcept { return ::dirfd(dir_); }
  // The next entry that is not hidden, or nullptr at the end.
  const dirent* nextVisible() noexcept {
    while (const dirent* entry = ::readdir(dir_)) {
      if (entry->d_name[0] != '.') return entry;
    }
    return nullptr;
  }

 private:
  DIR* dir_ = nullptr;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether a root entry is an application directory. Hidden names never get here; the name rule
// comes before the look at the entry's kind.
enum class RootEntry { skip, application, vanished };

RootEntry classifyRootEntry(int rootFd, const dirent& entry) noexcept {
  std::string_view name(entry.d_name);
  if (name.empty() || !text::isLetterMarkNumberOrNameSign(name)) return RootEntry::skip;
  if (entry.d_type == DT_DIR) return RootEntry::application;
  if (entry.d_type != DT_UNKNOWN) return RootEntry::skip;
  struct stat st;
  if (::fstatat(rootFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return RootEntry::skip;
  return S_ISDIR(st.st_mode) ? RootEntry::application : RootEntry::skip;
}

// The stem of a day file's name, or an empty view when the name is not "<date key>.json".
std::string_view dayFileStem(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return {};
  std::string_view stem = name.substr(0, dot);
  return text::isDateKey(stem) ? stem : std::string_view{};
}

// An application directory of the batch being scanned, open so that its day files are reached
// without following anything.
struct ApplicationDirectory {
  std::string key;
  std::unique_ptr<Directory> directory;
};

// One day file, in load order.
struct DayFileJob {
  std::size_t application;  // index into the batch's directories
  std::string name;
  std::size_t stemLength;
};

// Decodes the batch's day files on up to `workers` threads and hands accepted files to `sink` in
// job order, one at a time: a worker that has decoded file i waits until files 0..i-1 have been
// handed on, then calls the sink itself while its decoder still holds the records. Answers the
// number of rejected files; rethrows the first failure (of a decoder or the sink) after every
// thread has stopped.
std::int64_t decodeInOrder(const std::vector<ApplicationDirectory>& applications, const std::vector<DayFileJob>& jobs,
                           const DayFileSink& sink, unsigned workers) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable turnTaken;
  std::size_t turn = 0;
  std::int64_t skipped = 0;
  std::exception_ptr failure;

  auto work = [&] {
    DayFileDecoder decoder;
    std::vector<StoredRecordView> records;
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs.size()) return;
      const DayFileJob& job = jobs[i];
      const ApplicationDirectory& application = applications[job.application];
      bool accepted = false;
      std::exception_ptr decodeFailure;
      try {
        accepted = decoder.readAndDecode(application.directory->fd(), job.name.c_str(), application.key,
                                         std::string_view(job.name).substr(0, job.stemLength), records);
      } catch (...) {
        decodeFailure = std::current_exception();
      }
      std::unique_lock lock(mutex);
      turnTaken.wait(lock, [&] { return turn == i; });
      if (!failure) {
        failure = decodeFailure;
        try {
          if (!failure && !accepted) ++skipped;
          if (!failure && accepted && !records.empty()) sink(records);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      ++turn;
      turnTaken.notify_all();
    }
  };

  const std::size_t threads = std::min<std::size_t>(workers, jobs.size());
  {
    // Plain threads joined by a guard rather than std::jthread, which libc++ (and so Xcode) offered
    // by default only lately.
    std::vector<std::thread> helpers;
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() {
        for (std::thread& t : threads) t.join();
      }
    } joinAll{helpers};
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads only make the scan slower
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
  return skipped;
}

// At most this many application directories are held open, and this many day files listed, before
// the files listed so far are decoded: the scan's memory does not grow with the history.
constexpr std::size_t kApplicationsPerBatch = 64;
constexpr std::size_t kDayFilesPerBatch = 4096;

}  // namespace

unsigned defaultScanWorkers() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

std::int64_t scanHistory(const std::filesystem::path& transcriptRoot, const DayFileSink& sink, unsigned workers) {
  if (workers == 0) workers = defaultScanWorkers();
  if (!existsFollowingLinks(transcriptRoot)) return 0;
  const EntryStatus rootStatus = entryStatus(transcriptRoot);
  if (!rootStatus.isDirectory()) throw VocoraMCPStorageError(VocoraMCPStorageError::invalidTranscriptRoot);
  Directory root(::open(transcriptRoot.c_str(), kDirectoryFlags));
  if (!root.isOpen()) ThrowPosixError("opendir");

  std::int64_t skipped = 0;
  std::vector<ApplicationDirectory> applications;
  std::vector<DayFileJob> jobs;
  // Decodes what is listed; keeps open only the directory still being listed, if any.
  auto decodeBatch = [&](bool keepLast) {
    if (!jobs.empty()) skipped += decodeInOrder(applications, jobs, sink, workers);
    jobs.clear();
    applications.erase(applications.begin(), keepLast ? applications.end() - 1 : applications.end());
  };
  while (const dirent* appEntry = root.nextVisible()) {
    if (classifyRootEntry(root.fd(), *appEntry) != RootEntry::application) continue;
    const int appFd = ::openat(root.fd(), appEntry->d_name, kDirectoryFlags);
    // An entry that vanished since the listing is skipped like one whose status cannot be read.
    if (appFd < 0 && errno == ENOENT) continue;
    auto app = std::make_unique<Directory>(appFd);
    if (!app->isOpen()) {
      ++skipped;
      continue;
    }
    applications.push_back({appEntry->d_name, std::move(app)});
    while (const dirent* fileEntry = applications.back().directory->nextVisible()) {
      const std::string_view stem = dayFileStem(fileEntry->d_name);
      if (stem.empty()) continue;
      jobs.push_back({applications.size() - 1, fileEntry->d_name, stem.size()});
      if (jobs.size() == kDayFilesPerBatch) decodeBatch(/*keepLast=*/true);
    }
    if (applications.size() == kApplicationsPerBatch) decodeBatch(/*keepLast=*/false);
  }
  decodeBatch(/*keepLast=*/false);
  return skipped;
}

StoredRecord StoredRecord::copyOf(const StoredRecordView& v) {
  return {v.schemaVersion,
          v.id,
          v.sessionID,
          v.startedAt,
          v.endedAt,
          std::string(v.localDateKey),
          std::string(v.timeZoneIdentifier),
          std::string(v.applicationKey),
          std::string(v.applicationName),
          std::string(v.bundleIdentifier),
          std::string(v.source),
          std::string(v.originalTranscript),
          v.captureMethodVersion};
}

LoadedHistory loadStoredRecords(const std::filesystem::path& transcriptRoot, unsigned workers) {
  LoadedHistory history;
  history.skippedFileCount = scanHistory(
      transcriptRoot,
      [&](std::span<const StoredRecordView> records) {
        for (const StoredRecordView& r : records) history.records.push_back(StoredRecord::copyOf(r));
      },
      workers);
  return history;
}

}  // namespace vocora
