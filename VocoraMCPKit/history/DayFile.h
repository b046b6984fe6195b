// The decoder and validator of one transcript day file.
//
// A day file is judged whole: every key present and typed, every rule kept, or the file is
// rejected. The decoder owns a reusable read buffer and JSON parser, so one decoder serves any number
// of files; the records it hands back view into that buffer and stay valid only until the next call.
// A decoder is used by one thread at a time; separate decoders are independent, so files can be
// decoded in parallel. A decoder keeps its buffers between files only up to a modest size: after a
// large file it gives the memory back before the next one, so a long-lived decoder does not hold
// address space sized for the largest file it ever saw.
//
// A file is rejected only for what it is. When this process or the system fails while a file is
// read (no descriptor or memory left, an I/O error on an open file), the decoder throws instead, so
// that the caller can fail as a whole rather than report good data as missing.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/common/Uuid.h"

namespace vocora {

// Files larger than this are rejected without being read; a file of exactly this size is read.
inline constexpr std::int64_t kMaxDayFileBytes = 33'554'432;

// A file that changes while it is read (its size, modification or status-change time differ before
// and after the read) is read again, up to this many reads in all, and rejected if it never holds
// still.
inline constexpr int kDayFileReadAttempts = 4;

// Whether a failed call's errno reports a failure of this process or of the system (descriptors,
// memory, I/O) rather than something about the file it named.
bool isResourceFailure(int err) noexcept;

// One record of an accepted day file, all thirteen fields, its texts viewing the decoder's buffer.
struct StoredRecordView {
  std::int64_t schemaVersion;
  Uuid id;
  Uuid sessionID;
  double startedAt;
  double endedAt;
  std::string_view localDateKey;
  std::string_view timeZoneIdentifier;
  std::string_view applicationKey;
  std::string_view applicationName;
  std::string_view bundleIdentifier;
  std::string_view source;
  std::string_view originalTranscript;
  std::int64_t captureMethodVersion;
};

class DayFileDecoder {
 public:
  DayFileDecoder();
  ~DayFileDecoder();
  DayFileDecoder(const DayFileDecoder&) = delete;
  DayFileDecoder& operator=(const DayFileDecoder&) = delete;

  // Reads the regular file `name` in the directory open as `directoryFd` (never following a
  // symbolic link) whole, and judges it against the application directory name `applicationKey`
  // and the file name's stem `dateKey` on exactly the bytes read. Answers true and fills `records`
  // (cleared first) when the file is accepted; answers false when it must be rejected: it cannot be
  // opened for what it is (missing, a link, no permission), is not a regular file, is larger than
  // kMaxDayFileBytes, kept changing over kDayFileReadAttempts reads, or breaks a format rule.
  // Throws PosixError (open, fstat, read) when a call fails for a reason isResourceFailure names, or
  // when reading a file that was opened fails, and std::bad_alloc when memory runs out. Never throws
  // for anything the file holds.
  bool readAndDecode(int directoryFd, const char* name, std::string_view applicationKey,
                     std::string_view dateKey, std::vector<StoredRecordView>& records);

  // Judges bytes already in memory, as readAndDecode does after reading. Throws std::bad_alloc
  // when memory runs out.
  bool decode(std::string_view bytes, std::string_view applicationKey, std::string_view dateKey,
              std::vector<StoredRecordView>& records);

 private:
  bool decodeBuffer(std::size_t length, std::string_view applicationKey, std::string_view dateKey,
                    std::vector<StoredRecordView>& records);
  // Makes room for `length` bytes and the parser's padding, dropping what the buffer held.
  void reserve(std::size_t length);
  // Answers true with the whole file in the buffer (`length` bytes); false when it changed on every
  // attempt or stopped being a regular file of an acceptable size.
  bool readWhole(int fd, const struct stat& opened, std::size_t& length);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace vocora
