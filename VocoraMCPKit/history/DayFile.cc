#include "VocoraMCPKit/history/DayFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/common/Text.h"
#include "port/FileTimes.h"

namespace vocora {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool readInteger(element value, std::int64_t& out) noexcept {
  return value.type() == element_type::INT64 && !value.get_int64().get(out);
}

bool readNumber(element value, double& out) noexcept {
  switch (value.type()) {
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return !value.get_double().get(out);
    default:
      return false;
  }
}

bool readString(element value, std::string_view& out) noexcept {
  return value.type() == element_type::STRING && !value.get_string().get(out);
}

bool readUuid(element value, Uuid& out) noexcept {
  std::string_view text;
  if (!readString(value, text)) return false;
  auto parsed = Uuid::parse(text);
  if (!parsed) return false;
  out = *parsed;
  return true;
}

// Equality of the `Word`-sized pieces of `a` and `b` at `at`.
template <typename Word>
inline bool sameWordAt(const char* a, const char* b, std::size_t at) noexcept {
  Word x, y;
  std::memcpy(&x, a + at, sizeof x);
  std::memcpy(&y, b + at, sizeof y);
  return x == y;
}

// Equality of two texts of the same length, a word at a time with no byte loop: the last word
// overlaps the one before it when the length is not a multiple of the word (inlined; no library call
// per key).
inline bool sameBytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (!sameWordAt<std::uint64_t>(x, y, i)) return false;
    }
    return sameWordAt<std::uint64_t>(x, y, n - 8);
  }
  if (n >= 4) return sameWordAt<std::uint32_t>(x, y, 0) && sameWordAt<std::uint32_t>(x, y, n - 4);
  if (n >= 2) return sameWordAt<std::uint16_t>(x, y, 0) && sameWordAt<std::uint16_t>(x, y, n - 2);
  return n == 0 || x[0] == y[0];
}

// The slot of `key` among `names`, or N when the key is not one of them. `hint` is tried first (see
// MemberOrder); otherwise length and last character single out each name of the format, so this is
// one full comparison per key (the scan's hottest lookup).
template <std::size_t N>
std::size_t slotOf(const std::string_view (&names)[N], std::string_view key, std::size_t hint) noexcept {
  if (key.empty()) return N;
  if (hint < N && names[hint].size() == key.size() && sameBytes(names[hint], key)) return hint;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i].size() == key.size() && names[i].back() == key.back() && sameBytes(names[i], key)) return i;
  }
  return N;
}

// The slots of the members of the previous object of one kind, by position. A writer puts the keys
// of every record in the same order, so the slot found at a position last time is nearly always
// the slot at that position now, and a key costs a single comparison.
struct MemberOrder {
  std::uint8_t slots[24] = {};
};

// Collects the members whose keys are among `names` (first occurrence wins); answers false when one
// is missing. values[i] is the member named names[i].
template <std::size_t N>
bool collectMembers(simdjson::dom::object object, const std::string_view (&names)[N], MemberOrder& order,
                    element (&values)[N]) noexcept {
  std::uint32_t seen = 0;
  std::size_t position = 0;
  for (auto field : object) {
    const bool remembered = position < std::size(order.slots);
    const std::size_t i = slotOf(names, field.key, remembered ? order.slots[position] : N);
    if (remembered) order.slots[position++] = static_cast<std::uint8_t>(i);
    if (i < N && !(seen & (1u << i))) {
      values[i] = field.value;
      seen |= 1u << i;
    }
  }
  return seen == (1u << N) - 1;
}

constexpr std::string_view kFileKeys[] = {"formatVersion",    "applicationKey", "applicationName",
                                          "bundleIdentifier", "localDateKey",   "records"};
enum FileKey { kFormatVersion, kFileApplicationKey, kFileApplicationName, kFileBundleIdentifier, kFileLocalDateKey, kRecords };

constexpr std::string_view kRecordKeys[] = {
    "schemaVersion",   "id",      "sessionID", "startedAt",          "endedAt",
    "localDateKey",    "timeZoneIdentifier",   "applicationKey",     "applicationName",
    "bundleIdentifier", "source", "originalTranscript", "captureMethodVersion"};
enum RecordKey {
  kSchemaVersion, kId, kSessionId, kStartedAt, kEndedAt, kLocalDateKey, kTimeZoneIdentifier,
  kApplicationKey, kApplicationName, kBundleIdentifier, kSource, kOriginalTranscript, kCaptureMethodVersion
};

// The text rules with their common answers settled here, inline, without a call: a text of at
// most `limit` bytes has at most `limit` characters, and equal bytes are equal text.
bool atMost(std::string_view s, std::size_t limit) { return s.size() <= limit || text::graphemeCountAtMost(s, limit); }
bool nonEmptyAtMost(std::string_view s, std::size_t limit) { return !s.empty() && atMost(s, limit); }
bool sameText(std::string_view a, std::string_view b) {
  return (a.size() == b.size() && sameBytes(a, b)) || text::canonicallyEqual(a, b);
}

// Members found by collectMembers, left unset until then: a record has many, and zeroing them
// first costs more than reading them.
template <std::size_t N>
union MemberValues {
  MemberValues() noexcept {}
  element values[N];
};

bool decodeRecord(element value, MemberOrder& order, StoredRecordView& r) noexcept {
  simdjson::dom::object object;
  if (value.get_object().get(object)) return false;
  MemberValues<std::size(kRecordKeys)> members;
  element (&v)[std::size(kRecordKeys)] = members.values;
  if (!collectMembers(object, kRecordKeys, order, v)) return false;
  return readInteger(v[kSchemaVersion], r.schemaVersion) && readUuid(v[kId], r.id) &&
         readUuid(v[kSessionId], r.sessionID) && readNumber(v[kStartedAt], r.startedAt) &&
         readNumber(v[kEndedAt], r.endedAt) && readString(v[kLocalDateKey], r.localDateKey) &&
         readString(v[kTimeZoneIdentifier], r.timeZoneIdentifier) &&
         readString(v[kApplicationKey], r.applicationKey) &&
         readString(v[kApplicationName], r.applicationName) &&
         readString(v[kBundleIdentifier], r.bundleIdentifier) && readString(v[kSource], r.source) &&
         readString(v[kOriginalTranscript], r.originalTranscript) &&
         readInteger(v[kCaptureMethodVersion], r.captureMethodVersion);
}

// The record rules, in the order the format lists them.
bool recordIsValid(const StoredRecordView& r, std::string_view fileApplicationKey, std::string_view fileDateKey) {
  return r.schemaVersion == 1 && sameText(r.applicationKey, fileApplicationKey) &&
         sameText(r.localDateKey, fileDateKey) && atMost(r.applicationKey, 200) &&
         nonEmptyAtMost(r.originalTranscript, 8000) && atMost(r.applicationName, 500) &&
         atMost(r.bundleIdentifier, 500) && nonEmptyAtMost(r.timeZoneIdentifier, 200) &&
         nonEmptyAtMost(r.source, 100) && r.captureMethodVersion >= 1 && std::isfinite(r.startedAt) &&
         std::isfinite(r.endedAt);
}

// Buffers up to this size are kept from one file to the next; larger ones are given back as soon as
// a smaller file comes, so the decoder's memory follows the files it reads now.
constexpr std::size_t kRetainedBytes = 1 << 20;

bool sameTime(const struct timespec& a, const struct timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file's status after a read shows the same file, unchanged, as before it.
bool unchanged(const struct stat& before, const struct stat& after) noexcept {
  return before.st_size == after.st_size &&
         sameTime(port::modificationTime(before), port::modificationTime(after)) &&
         sameTime(port::statusChangeTime(before), port::statusChangeTime(after));
}

bool acceptableKind(const struct stat& st) noexcept { return S_ISREG(st.st_mode) && st.st_size <= kMaxDayFileBytes; }

}  // namespace

bool isResourceFailure(int err) noexcept {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EIO:
      return true;
    default:
      return false;
  }
}

struct DayFileDecoder::Parser {
  simdjson::dom::parser dom;
};

DayFileDecoder::DayFileDecoder() : parser_(std::make_unique<Parser>()) {}
DayFileDecoder::~DayFileDecoder() = default;

void DayFileDecoder::reserve(std::size_t length) {
  const std::size_t needed = length + simdjson::SIMDJSON_PADDING;
  if (needed <= capacity_ && (capacity_ <= kRetainedBytes || needed * 2 > capacity_)) return;
  const std::size_t capacity = std::max(needed, std::min(kRetainedBytes, capacity_ * 2));
  buffer_.reset();  // before the new allocation, so that two large buffers are never held at once
  capacity_ = 0;
  buffer_.reset(new char[capacity]);
  capacity_ = capacity;
}

bool DayFileDecoder::readWhole(int fd, const struct stat& opened, std::size_t& length) {
  struct stat before = opened;
  for (int attempt = 1;; ++attempt) {
    // One byte more than the size is asked for, so that growth since the status was read shows in
    // the count. A read that stops exactly at the size is taken as the end of the file without a
    // further read: had the file grown meanwhile, the status read after it shows a new size.
    const auto expected = static_cast<std::size_t>(before.st_size);
    reserve(expected + 1);
    length = 0;
    while (length <= expected) {
      const ssize_t n = sys::pread(fd, buffer_.get() + length, expected + 1 - length, static_cast<off_t>(length));
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowPosixError("read");
      }
      if (n == 0) break;
      length += static_cast<std::size_t>(n);
      if (length == expected) break;
    }
    struct stat after;
    if (sys::fstat(fd, &after) != 0) ThrowPosixError("fstat");
    if (length == expected && unchanged(before, after)) return true;
    if (attempt == kDayFileReadAttempts || !acceptableKind(after)) return false;
    before = after;
  }
}

bool DayFileDecoder::readAndDecode(int directoryFd, const char* name, std::string_view applicationKey,
                                   std::string_view dateKey, std::vector<StoredRecordView>& records) {
  records.clear();
  // O_NOFOLLOW rejects a symbolic link; O_NONBLOCK keeps a FIFO from stalling the open.
  FileDescriptor fd(sys::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (isResourceFailure(errno)) ThrowPosixError("open");
    return false;
  }
  struct stat st;
  if (sys::fstat(fd.get(), &st) != 0) ThrowPosixError("fstat");
  if (!acceptableKind(st)) return false;
  std::size_t length = 0;
  if (!readWhole(fd.get(), st, length)) return false;
  return decodeBuffer(length, applicationKey, dateKey, records);
}

bool DayFileDecoder::decode(std::string_view bytes, std::string_view applicationKey, std::string_view dateKey,
                            std::vector<StoredRecordView>& records) {
  reserve(bytes.size());
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  return decodeBuffer(bytes.size(), applicationKey, dateKey, records);
}

bool DayFileDecoder::decodeBuffer(std::size_t length, std::string_view applicationKey, std::string_view dateKey,
                                  std::vector<StoredRecordView>& records) {
  records.clear();
  if (records.capacity() * sizeof(StoredRecordView) > kRetainedBytes) std::vector<StoredRecordView>().swap(records);
  std::memset(buffer_.get() + length, 0, simdjson::SIMDJSON_PADDING);
  // The parser sizes its tables to the largest document it has parsed; after a large file, start
  // afresh so that those tables shrink with the files.
  if (parser_->dom.capacity() > kRetainedBytes && length * 2 < parser_->dom.capacity()) {
    parser_->dom = simdjson::dom::parser();
  }
  element document;
  if (const auto error = parser_->dom.parse(reinterpret_cast<const std::uint8_t*>(buffer_.get()), length, false)
                             .get(document)) {
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    return false;
  }
  simdjson::dom::object file;
  if (document.get_object().get(file)) return false;
  element v[std::size(kFileKeys)];
  MemberOrder fileOrder;
  if (!collectMembers(file, kFileKeys, fileOrder, v)) return false;
  std::int64_t formatVersion;
  std::string_view fileApplicationKey, applicationName, bundleIdentifier, localDateKey;
  simdjson::dom::array array;
  if (!readInteger(v[kFormatVersion], formatVersion) || !readString(v[kFileApplicationKey], fileApplicationKey) ||
      !readString(v[kFileApplicationName], applicationName) ||
      !readString(v[kFileBundleIdentifier], bundleIdentifier) || !readString(v[kFileLocalDateKey], localDateKey) ||
      v[kRecords].get_array().get(array)) {
    return false;
  }
  MemberOrder recordOrder;
  for (element value : array) {
    StoredRecordView record;  // every field set by decodeRecord, or the file is rejected
    if (!decodeRecord(value, recordOrder, record)) return false;
    records.push_back(record);
  }
  if (formatVersion != 1 || !sameText(fileApplicationKey, applicationKey) || !sameText(localDateKey, dateKey)) {
    return false;
  }
  if (!atMost(fileApplicationKey, 200) || !atMost(applicationName, 500) || !atMost(bundleIdentifier, 500)) {
    return false;
  }
  for (const StoredRecordView& record : records) {
    if (!recordIsValid(record, fileApplicationKey, localDateKey)) return false;
  }
  return true;
}

}  // namespace vocora
