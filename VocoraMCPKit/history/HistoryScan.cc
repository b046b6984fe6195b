#include "VocoraMCPKit/history/HistoryScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/storage/EntryStatus.h"

namespace vocora {
namespace {

// An open directory stream over a descriptor it owns.
class DirectoryStream {
 public:
  // Opens `name` in `directoryFd` (never following a link) for listing. Answers an empty stream with
  // errno set when it cannot be opened; throws PosixError("fdopendir") when a stream cannot be made
  // of the open descriptor (no memory).
  static DirectoryStream open(int directoryFd, const char* name);

  DirectoryStream(DirectoryStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirectoryStream& operator=(DirectoryStream&&) = delete;
  ~DirectoryStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  bool isOpen() const noexcept { return dir_ != nullptr; }
  int fd() const noexcept { return ::dirfd(dir_); }
  // The next entry that is not hidden, or nullptr at the end. Throws PosixError("readdir") when the
  // listing fails part way.
  const dirent* nextVisible() {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) ThrowPosixError("readdir");
        return nullptr;
      }
      if (entry->d_name[0] != '.') return entry;
    }
  }

 private:
  explicit DirectoryStream(DIR* dir) noexcept : dir_(dir) {}
  DIR* dir_ = nullptr;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

DirectoryStream DirectoryStream::open(int directoryFd, const char* name) {
  FileDescriptor fd(sys::openat(directoryFd, name, kDirectoryFlags));
  if (!fd.valid()) return DirectoryStream(nullptr);
  DIR* dir = sys::fdopendir(fd.get());
  if (dir == nullptr) ThrowPosixError("fdopendir");
  fd.release();
  return DirectoryStream(dir);
}

// Whether a root entry is an application directory. Hidden names never get here; the name rule
// comes before the look at the entry's kind.
enum class RootEntry { skip, application, vanished };

RootEntry classifyRootEntry(int rootFd, const dirent& entry) {
  std::string_view name(entry.d_name);
  if (name.empty() || !text::isLetterMarkNumberOrNameSign(name)) return RootEntry::skip;
  if (entry.d_type == DT_DIR) return RootEntry::application;
  if (entry.d_type != DT_UNKNOWN) return RootEntry::skip;
  struct stat st;
  if (sys::fstatat(rootFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (isResourceFailure(errno)) ThrowPosixError("fstatat");
    return RootEntry::skip;
  }
  return S_ISDIR(st.st_mode) ? RootEntry::application : RootEntry::skip;
}

// The stem of a day file's name, or an empty view when the name is not "<date key>.json".
std::string_view dayFileStem(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return {};
  std::string_view stem = name.substr(0, dot);
  return text::isDateKey(stem) ? stem : std::string_view{};
}

// One day file, in load order.
struct DayFileJob {
  std::uint64_t file;                                // its index in load order
  std::shared_ptr<const std::string> application;   // its application directory's name
  std::uint64_t applicationIndex;                    // that directory's place in the root listing
  std::string name;
  std::size_t stemLength;
};

// The application directory a worker reads day files from: opened afresh in the root by name,
// without following a link, when the worker's next file lies in another directory than its last.
// Workers hold at most one directory each, so the scan needs a few descriptors however many
// applications the history holds.
class ApplicationDirectory {
 public:
  explicit ApplicationDirectory(int rootFd) noexcept : rootFd_(rootFd) {}

  // The descriptor of application `index` named `key`, or -1 when it cannot be opened for what it
  // is (it vanished or was replaced since it was listed). Throws PosixError("open") on a resource
  // failure.
  int open(std::uint64_t index, const std::string& key) {
    if (index != index_) {
      fd_.reset();
      index_ = index;
      fd_ = FileDescriptor(sys::openat(rootFd_, key.c_str(), kDirectoryFlags));
      if (!fd_.valid() && isResourceFailure(errno)) {
        index_ = UINT64_MAX;
        ThrowPosixError("open");
      }
    }
    return fd_.get();
  }

 private:
  int rootFd_;
  std::uint64_t index_ = UINT64_MAX;
  FileDescriptor fd_;
};

// At most this many day files wait between the listing and the workers: the scan's memory does not
// grow with the history. The lister decodes a waiting file itself rather than list further.
constexpr std::size_t kMaxWaitingDayFiles = 4096;
// The listing hands the workers this many day files at a time, or an application's last ones.
constexpr std::size_t kDayFilesPerPush = 32;

// The day files between the thread that lists the tree and the workers that decode them. Workers
// decode from the first file listed, while the listing goes on. On a failure (of a decoder or a
// fold) nothing more is taken, and the failure of the earliest file in load order is kept for the
// lister to throw once every worker has stopped.
class DayFileQueue {
 public:
  DayFileQueue(int rootFd, std::span<const DayFileFold> folds, DayFileDecoder* decoders)
      : folds_(folds), decoders_(decoders) {
    workers_.reserve(folds.size());
    for (std::size_t w = 0; w < folds.size(); ++w) workers_.emplace_back(rootFd);
  }

  // Adds listed files, emptying `jobs`, and answers false once a worker has failed, when listing
  // more is of no use. While too many wait, decodes some of them on the calling thread, as worker 0.
  // Files come a few dozen at a time: one lock and one wake-up for many files keeps the listing from
  // waiting on the workers it feeds.
  bool push(std::vector<DayFileJob>& jobs) {
    std::size_t waiting;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      for (DayFileJob& job : jobs) waiting_.push_back(std::move(job));
      waiting = waiting_.size();
    }
    jobs.clear();
    ready_.notify_all();
    for (; waiting >= kMaxWaitingDayFiles; --waiting) work(0, /*untilEmpty=*/false);
    return true;
  }

  // The listing is over: the workers finish what waits and stop.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Decodes waiting files as worker `worker` (with its decoder and fold): until the queue is closed
  // and empty, or with `untilEmpty` false only one file; returns at once after a failure.
  void work(std::size_t worker, bool untilEmpty) {
    ApplicationDirectory& directory = workers_[worker].directory;
    std::vector<StoredRecordView>& records = workers_[worker].records;
    do {
      DayFileJob job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || closed_ || !waiting_.empty() || !untilEmpty; });
        if (stopped_ || waiting_.empty()) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
      }
      try {
        const int directoryFd = directory.open(job.applicationIndex, *job.application);
        const bool accepted =
            directoryFd >= 0 && decoders_[worker].readAndDecode(directoryFd, job.name.c_str(), *job.application,
                                                                std::string_view(job.name).substr(0, job.stemLength),
                                                                records);
        if (!accepted) {
          ++workers_[worker].skipped;
        } else if (!records.empty()) {
          folds_[worker](job.file, records);
        }
      } catch (...) {
        {
          std::lock_guard lock(mutex_);
          if (job.file < failedFile_) {
            failedFile_ = job.file;
            failure_ = std::current_exception();
          }
          stopped_ = true;
        }
        ready_.notify_all();
        return;
      }
    } while (untilEmpty);
  }

  // Stops the workers without a failure of theirs (the listing failed).
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    ready_.notify_all();
  }

  // The earliest failure of a worker, or none. Read once every worker has stopped.
  std::exception_ptr failure() const { return failure_; }

  // The day files the workers rejected. Read once every worker has stopped.
  std::int64_t skipped() const {
    std::int64_t total = 0;
    for (const Worker& w : workers_) total += w.skipped;
    return total;
  }

 private:
  std::span<const DayFileFold> folds_;
  DayFileDecoder* decoders_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<DayFileJob> waiting_;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
  std::uint64_t failedFile_ = UINT64_MAX;
  // What each worker changes as it goes, a cache line of its own apart from the others'.
  struct alignas(64) Worker {
    explicit Worker(int rootFd) noexcept : directory(rootFd) {}
    ApplicationDirectory directory;
    std::vector<StoredRecordView> records;
    std::int64_t skipped = 0;
  };
  std::vector<Worker> workers_;
};

}  // namespace

unsigned defaultScanWorkers() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

unsigned scanWorkers(unsigned requested) noexcept { return requested == 0 ? defaultScanWorkers() : requested; }

std::int64_t foldHistory(const std::filesystem::path& transcriptRoot, std::span<const DayFileFold> folds) {
  if (folds.empty()) throw std::invalid_argument("foldHistory needs one fold per worker");
  if (!existsFollowingLinks(transcriptRoot)) return 0;
  const EntryStatus rootStatus = entryStatus(transcriptRoot);
  if (!rootStatus.isDirectory()) throw VocoraMCPStorageError(VocoraMCPStorageError::invalidTranscriptRoot);
  DirectoryStream root = DirectoryStream::open(AT_FDCWD, transcriptRoot.c_str());
  if (!root.isOpen()) ThrowPosixError("opendir");

  // The scan holds open the root, the application directory being listed and, per worker, one
  // application directory and one day file.
  std::int64_t skipped = 0;
  // One decoder per worker for the whole scan: its buffers, sized to the files it read, serve every
  // file it takes.
  const auto decoders = std::make_unique<DayFileDecoder[]>(folds.size());
  DayFileQueue queue(root.fd(), folds, decoders.get());
  {
    // Plain threads joined by a guard rather than std::jthread, which libc++ (and so Xcode) offered
    // by default only lately. The guard stops the workers first when the listing throws.
    std::vector<std::thread> helpers;
    struct JoinAll {
      DayFileQueue& queue;
      std::vector<std::thread>& threads;
      ~JoinAll() {
        if (std::uncaught_exceptions() > 0) queue.stop();
        for (std::thread& t : threads) t.join();
      }
    } joinAll{queue, helpers};
    // A helper joins for each file listed beyond the first, up to one per fold: a small history
    // starts few threads or none.
    bool spawning = true;
    auto addHelpers = [&](std::uint64_t listedFiles) {
      while (spawning && helpers.size() + 1 < folds.size() && helpers.size() + 1 < listedFiles) {
        const std::size_t worker = helpers.size() + 1;
        try {
          helpers.emplace_back([&queue, worker] { queue.work(worker, /*untilEmpty=*/true); });
        } catch (const std::system_error&) {
          spawning = false;  // fewer threads only make the scan slower
        }
      }
    };

    std::uint64_t listedFiles = 0;
    std::uint64_t applicationIndex = 0;
    std::vector<DayFileJob> listed;
    listed.reserve(kDayFilesPerPush);
    bool listing = true;
    while (listing) {
      const dirent* appEntry = root.nextVisible();
      if (appEntry == nullptr) break;
      if (classifyRootEntry(root.fd(), *appEntry) != RootEntry::application) continue;
      DirectoryStream app = DirectoryStream::open(root.fd(), appEntry->d_name);
      if (!app.isOpen()) {
        // An entry that vanished since the listing is skipped like one whose status cannot be read.
        if (errno == ENOENT) continue;
        if (isResourceFailure(errno)) ThrowPosixError("open");
        ++skipped;
        continue;
      }
      const auto application = std::make_shared<const std::string>(appEntry->d_name);
      ++applicationIndex;
      while (const dirent* fileEntry = app.nextVisible()) {
        const std::string_view stem = dayFileStem(fileEntry->d_name);
        if (stem.empty()) continue;
        listed.push_back({listedFiles++, application, applicationIndex, fileEntry->d_name, stem.size()});
        if (listed.size() == kDayFilesPerPush) {
          if (!(listing = queue.push(listed))) break;
          addHelpers(listedFiles);
        }
      }
      if (listing && !listed.empty()) {
        listing = queue.push(listed);
        addHelpers(listedFiles);
      }
    }
    queue.close();
    queue.work(0, /*untilEmpty=*/true);
  }
  if (const std::exception_ptr failure = queue.failure()) std::rethrow_exception(failure);
  return skipped + queue.skipped();
}

std::int64_t scanHistory(const std::filesystem::path& transcriptRoot, const DayFileSink& sink, unsigned workers) {
  // Each worker keeps copies of its files' records; the sink then gets them in load order.
  struct DecodedFile {
    std::uint64_t index;
    std::vector<StoredRecord> records;
  };
  std::vector<std::vector<DecodedFile>> decoded(scanWorkers(workers));
  std::vector<DayFileFold> folds;
  for (auto& files : decoded) {
    folds.emplace_back([&files](std::uint64_t file, std::span<const StoredRecordView> records) {
      DecodedFile& copy = files.emplace_back(DecodedFile{file, {}});
      copy.records.reserve(records.size());
      for (const StoredRecordView& r : records) copy.records.push_back(StoredRecord::copyOf(r));
    });
  }
  const std::int64_t skipped = foldHistory(transcriptRoot, folds);
  std::vector<DecodedFile> files;
  for (auto& part : decoded) std::move(part.begin(), part.end(), std::back_inserter(files));
  std::sort(files.begin(), files.end(), [](const DecodedFile& a, const DecodedFile& b) { return a.index < b.index; });
  std::vector<StoredRecordView> views;
  for (const DecodedFile& file : files) {
    views.clear();
    for (const StoredRecord& r : file.records) views.push_back(StoredRecord::viewOf(r));
    sink(views);
  }
  return skipped;
}

StoredRecordView StoredRecord::viewOf(const StoredRecord& r) noexcept {
  return {r.schemaVersion,      r.id,          r.sessionID,       r.startedAt,        r.endedAt,
          r.localDateKey,       r.timeZoneIdentifier, r.applicationKey, r.applicationName, r.bundleIdentifier,
          r.source,             r.originalTranscript, r.captureMethodVersion};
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
