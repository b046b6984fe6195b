#include "VocoraMCPKit/history/HistoryScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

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

}  // namespace

std::int64_t scanHistory(const std::filesystem::path& transcriptRoot, const DayFileSink& sink) {
  if (!existsFollowingLinks(transcriptRoot)) return 0;
  const EntryStatus rootStatus = entryStatus(transcriptRoot);
  if (!rootStatus.isDirectory()) throw VocoraMCPStorageError(VocoraMCPStorageError::invalidTranscriptRoot);
  Directory root(::open(transcriptRoot.c_str(), kDirectoryFlags));
  if (!root.isOpen()) ThrowPosixError("opendir");

  std::int64_t skipped = 0;
  DayFileDecoder decoder;
  std::vector<StoredRecordView> records;
  while (const dirent* appEntry = root.nextVisible()) {
    if (classifyRootEntry(root.fd(), *appEntry) != RootEntry::application) continue;
    const std::string applicationKey(appEntry->d_name);
    const int appFd = ::openat(root.fd(), appEntry->d_name, kDirectoryFlags);
    // An entry that vanished since the listing is skipped like one whose status cannot be read.
    if (appFd < 0 && errno == ENOENT) continue;
    Directory app(appFd);
    if (!app.isOpen()) {
      ++skipped;
      continue;
    }
    while (const dirent* fileEntry = app.nextVisible()) {
      const std::string_view stem = dayFileStem(fileEntry->d_name);
      if (stem.empty()) continue;
      if (!decoder.readAndDecode(app.fd(), fileEntry->d_name, applicationKey, stem, records)) {
        ++skipped;
        continue;
      }
      if (!records.empty()) sink(records);
    }
  }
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

LoadedHistory loadStoredRecords(const std::filesystem::path& transcriptRoot) {
  LoadedHistory history;
  history.skippedFileCount = scanHistory(transcriptRoot, [&](std::span<const StoredRecordView> records) {
    for (const StoredRecordView& r : records) history.records.push_back(StoredRecord::copyOf(r));
  });
  return history;
}

}  // namespace vocora
