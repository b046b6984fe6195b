#include "VocoraMCPKit/history/HistoryScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  std::size_t application;  // index into the batch's application keys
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
  int open(std::size_t index, const std::string& key) {
    if (index != index_) {
      fd_.reset();
      index_ = index;
      fd_ = FileDescriptor(sys::openat(rootFd_, key.c_str(), kDirectoryFlags));
      if (!fd_.valid() && isResourceFailure(errno)) {
        index_ = SIZE_MAX;
        ThrowPosixError("open");
      }
    }
    return fd_.get();
  }

 private:
  int rootFd_;
  std::size_t index_ = SIZE_MAX;
  FileDescriptor fd_;
};

// Decodes the batch's day files on up to folds.size() threads, worker w decoding with decoders[w]
// and folding the files it accepted with folds[w] as soon as it has decoded them; workers never wait
// for each other between files. `firstFile` is the load-order index of the batch's first file.
// Answers the number of rejected files. On a failure (of a decoder or a fold) the workers stop
// taking files, and the failure of the earliest file in load order is rethrown once every thread has
// stopped.
std::int64_t decodeBatch(int rootFd, const std::vector<std::string>& applications, const std::vector<DayFileJob>& jobs,
                         std::uint64_t firstFile, std::span<const DayFileFold> folds, DayFileDecoder* decoders) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr failure;
  std::uint64_t failedFile = UINT64_MAX;
  std::vector<std::int64_t> skipped(folds.size(), 0);

  auto work = [&](std::size_t worker) {
    DayFileDecoder& decoder = decoders[worker];
    ApplicationDirectory directory(rootFd);
    std::vector<StoredRecordView> records;
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs.size()) return;
      const DayFileJob& job = jobs[i];
      const std::string& key = applications[job.application];
      try {
        const int directoryFd = directory.open(job.application, key);
        const bool accepted =
            directoryFd >= 0 && decoder.readAndDecode(directoryFd, job.name.c_str(), key,
                                                      std::string_view(job.name).substr(0, job.stemLength), records);
        if (!accepted) {
          ++skipped[worker];
        } else if (!records.empty()) {
          folds[worker](firstFile + i, records);
        }
      } catch (...) {
        std::lock_guard lock(mutex);
        if (firstFile + i < failedFile) {
          failedFile = firstFile + i;
          failure = std::current_exception();
        }
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };

  const std::size_t threads = std::min<std::size_t>(folds.size(), jobs.size());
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
        helpers.emplace_back(work, t);
      } catch (const std::system_error&) {
        break;  // fewer threads only make the scan slower
      }
    }
    work(0);
  }
  if (failure) std::rethrow_exception(failure);
  std::int64_t total = 0;
  for (std::int64_t n : skipped) total += n;
  return total;
}

// At most this many day files are listed before the files listed so far are decoded: the scan's
// memory does not grow with the history.
constexpr std::size_t kDayFilesPerBatch = 4096;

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
  std::uint64_t decodedFiles = 0;
  // One decoder per worker for the whole scan: its buffers, sized to the files it read, serve every
  // batch.
  const auto decoders = std::make_unique<DayFileDecoder[]>(folds.size());
  std::vector<std::string> applications;
  std::vector<DayFileJob> jobs;
  // Decodes what is listed; keeps the key of the application still being listed, if any.
  auto decodeListed = [&](bool keepLast) {
    if (!jobs.empty()) skipped += decodeBatch(root.fd(), applications, jobs, decodedFiles, folds, decoders.get());
    decodedFiles += jobs.size();
    jobs.clear();
    applications.erase(applications.begin(), keepLast ? applications.end() - 1 : applications.end());
  };
  while (const dirent* appEntry = root.nextVisible()) {
    if (classifyRootEntry(root.fd(), *appEntry) != RootEntry::application) continue;
    DirectoryStream app = DirectoryStream::open(root.fd(), appEntry->d_name);
    if (!app.isOpen()) {
      // An entry that vanished since the listing is skipped like one whose status cannot be read.
      if (errno == ENOENT) continue;
      if (isResourceFailure(errno)) ThrowPosixError("open");
      ++skipped;
      continue;
    }
    applications.emplace_back(appEntry->d_name);
    while (const dirent* fileEntry = app.nextVisible()) {
      const std::string_view stem = dayFileStem(fileEntry->d_name);
      if (stem.empty()) continue;
      jobs.push_back({applications.size() - 1, fileEntry->d_name, stem.size()});
      if (jobs.size() == kDayFilesPerBatch) decodeListed(/*keepLast=*/true);
    }
  }
  decodeListed(/*keepLast=*/false);
  return skipped;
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
