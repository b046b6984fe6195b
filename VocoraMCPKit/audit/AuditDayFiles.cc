#include "VocoraMCPKit/audit/AuditDayFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "VocoraMCPKit/audit/VocoraMCPAuditEvent.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/Timestamp.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder opened without following a link at its place; nullopt when nothing is there.
std::optional<FileDescriptor> openFolderAt(int dirFd, const char* name, const fs::path& path) {
  FileDescriptor folder(sys::openat(dirFd, name, kFolderFlags));
  if (folder.valid()) return folder;
  if (errno == ENOENT) return std::nullopt;
  if (errno == ELOOP || errno == ENOTDIR) throw VocoraMCPAuditEntryError(path);
  ThrowPosixError("open");
}

bool isDayFileName(std::string_view name) noexcept {
  static constexpr std::string_view kShape = "0000-00-00.ndjson";
  if (name.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (kShape[i] == '0' ? name[i] < '0' || name[i] > '9' : name[i] != kShape[i]) return false;
  }
  return true;
}

// A file is read a block of this size at a time; the buffer grows (up to one byte more than the
// longest line kept) only for a line that does not fit.
constexpr std::size_t kBlockBytes = 256 * 1024;

enum Member : std::size_t {
  kBundleIdentifierCount, kClientId, kEndedAtBefore, kOccurredAt, kReasonCode, kResult, kReturnedRecordCount,
  kStartedAtOrAfter, kText, kTool, kMemberCount
};

// The member a key names, or kMemberCount for any other key. Every line has several keys, so the
// length picks the one candidate and a single comparison settles it.
std::size_t memberOf(std::string_view key) noexcept {
  static constexpr std::string_view kKeys[kMemberCount] = {
      "bundleIdentifierCount", "clientId", "endedAtBefore", "occurredAt", "reasonCode", "result",
      "returnedRecordCount", "startedAtOrAfter", "text", "tool"};
  std::size_t candidate = kMemberCount;
  switch (key.size()) {
    case 4: candidate = key[1] == 'e' ? kText : kTool; break;
    case 6: candidate = kResult; break;
    case 8: candidate = kClientId; break;
    case 10: candidate = key[0] == 'o' ? kOccurredAt : kReasonCode; break;
    case 13: candidate = kEndedAtBefore; break;
    case 16: candidate = kStartedAtOrAfter; break;
    case 19: candidate = kReturnedRecordCount; break;
    case 21: candidate = kBundleIdentifierCount; break;
    default: return kMemberCount;
  }
  return key == kKeys[candidate] ? candidate : kMemberCount;
}

bool isResult(std::string_view result) noexcept {
  return result == "allowed" || result == "denied" || result == "error";
}

}  // namespace

std::optional<FileDescriptor> openAuditFolder(const fs::path& given) {
  // "root/" would make O_NOFOLLOW follow a link at "root"; the entry itself is judged.
  const fs::path accessRoot = !given.has_filename() && given.has_relative_path() ? given.parent_path() : given;
  const std::optional<FileDescriptor> root = openFolderAt(AT_FDCWD, accessRoot.c_str(), accessRoot);
  if (!root) return std::nullopt;
  return openFolderAt(root->get(), "audit", accessRoot / "audit");
}

std::vector<std::string> auditDayFileNames(int folderFd, std::string_view firstDay, std::string_view lastDay) {
  const DirectoryListing stream = listDirectory(folderFd);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name(entry->d_name);
    if (!isDayFileName(name)) continue;
    // Dates of four-digit years compare as their texts do.
    const std::string_view day = name.substr(0, 10);
    if (day >= firstDay && day <= lastDay) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

AuditLineReader::AuditLineReader() : buffer_(new char[kBlockBytes]), capacity_(kBlockBytes) {}

std::int64_t AuditLineReader::read(int folderFd, const fs::path& folderPath, const std::string& name,
                                   const std::function<void(std::string_view line)>& line) {
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a FIFO from stalling the open.
  FileDescriptor in(sys::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) {
    if (errno == ENOENT) return 0;
    if (errno == ELOOP) throw VocoraMCPAuditEntryError(folderPath / name);
    ThrowPosixError("open");
  }
  struct stat st;
  if (sys::fstat(in.get(), &st) != 0) ThrowPosixError("fstat");
  if (!S_ISREG(st.st_mode)) throw VocoraMCPAuditEntryError(folderPath / name);

  // A block kept from a file with a long line goes back to the usual size.
  if (capacity_ > kBlockBytes) {
    buffer_.reset();
    buffer_.reset(new char[kBlockBytes]);
    capacity_ = kBlockBytes;
  }
  std::int64_t overlong = 0;
  std::size_t start = 0;  // the first byte of the line not yet handed out
  std::size_t end = 0;    // the end of what was read
  bool skipping = false;  // inside a line found to be too long, whose bytes are dropped
  for (;;) {
    if (end == capacity_) {
      if (start > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start, end - start);
        end -= start;
        start = 0;
      } else if (capacity_ <= kMaxAuditLineBytes) {
        const std::size_t capacity = std::min(capacity_ * 2, kMaxAuditLineBytes + 1);
        std::unique_ptr<char[]> larger(new char[capacity]);
        std::memcpy(larger.get(), buffer_.get(), end);
        buffer_ = std::move(larger);
        capacity_ = capacity;
      } else {
        // The buffer holds more than the longest line kept, and no line feed.
        skipping = true;
        ++overlong;
        start = end = 0;
      }
    }
    const ssize_t n = sys::read(in.get(), buffer_.get() + end, capacity_ - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowPosixError("read");
    }
    if (n == 0) break;
    std::size_t scan = end;
    end += static_cast<std::size_t>(n);
    while (const void* found = std::memchr(buffer_.get() + scan, '\n', end - scan)) {
      const auto feed = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get());
      if (skipping) {
        skipping = false;
      } else {
        line(std::string_view(buffer_.get() + start, feed - start));
      }
      start = scan = feed + 1;
    }
    if (skipping) start = end = 0;
  }
  if (!skipping && start < end) line(std::string_view(buffer_.get() + start, end - start));
  return overlong;
}

struct AuditLineDecoder::Parser {
  simdjson::dom::parser dom;
};

AuditLineDecoder::AuditLineDecoder() : parser_(std::make_unique<Parser>()) {}
AuditLineDecoder::~AuditLineDecoder() = default;

bool AuditLineDecoder::decode(std::string_view line, AuditEventView& event) {
  // The parser reads a little beyond the end of its input: it gets its own padded copy.
  const std::size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
  if (needed > capacity_) {
    copy_.reset();
    copy_.reset(new char[needed]);
    capacity_ = needed;
  }
  std::memcpy(copy_.get(), line.data(), line.size());
  std::memset(copy_.get() + line.size(), 0, simdjson::SIMDJSON_PADDING);

  simdjson::dom::element document;
  if (const auto error =
          parser_->dom.parse(reinterpret_cast<const std::uint8_t*>(copy_.get()), line.size(), false).get(document)) {
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    return false;
  }
  simdjson::dom::object object;
  if (document.get_object().get(object)) return false;

  // The members as parseAuditLine reads them: the last of duplicate keys counts, null counts as
  // absent for the optional members, and counts must be integers.
  simdjson::dom::element members[kMemberCount];
  bool present[kMemberCount] = {};
  for (const auto field : object) {
    const std::size_t i = memberOf(field.key);
    if (i < kMemberCount) {
      members[i] = field.value;
      present[i] = true;
    }
  }
  for (const Member optional : {kBundleIdentifierCount, kEndedAtBefore, kReasonCode, kReturnedRecordCount,
                                kStartedAtOrAfter, kText}) {
    if (present[optional] && members[optional].is_null()) present[optional] = false;
  }
  std::string_view occurredAt;
  if (!present[kClientId] || members[kClientId].get_string().get(event.clientId) || !present[kTool] ||
      members[kTool].get_string().get(event.tool) || !present[kResult] ||
      members[kResult].get_string().get(event.result) || !isResult(event.result) || !present[kOccurredAt] ||
      members[kOccurredAt].get_string().get(occurredAt)) {
    return false;
  }
  for (const Member text : {kStartedAtOrAfter, kEndedAtBefore, kReasonCode, kText}) {
    if (present[text] && !members[text].is_string()) return false;
  }
  event.text.reset();
  if (present[kText]) event.text = members[kText].get_string().value_unsafe();
  std::int64_t count = 0;
  if (present[kBundleIdentifierCount] && (members[kBundleIdentifierCount].get_int64().get(count) || count < 0)) {
    return false;
  }
  event.returnedRecordCount.reset();
  if (present[kReturnedRecordCount]) {
    if (members[kReturnedRecordCount].get_int64().get(count) || count < 0) return false;
    event.returnedRecordCount = count;
  }
  const std::optional<double> instant = parseTimestamp(occurredAt);
  // Only instants of four-digit years are in an audit line.
  if (!instant || !hasFourDigitYear(*instant)) return false;
  event.occurredAt = *instant;
  return true;
}

}  // namespace vocora
