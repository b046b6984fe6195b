// The decoder and validator of one transcript day file.
//
// A day file is judged whole: every key present and typed, every rule kept, or the file is
// rejected. The decoder owns a reusable read buffer and JSON parser, so one decoder serves any number
// of files; the records it hands back view into that buffer and stay valid only until the next call.
// A decoder is used by one thread at a time; separate decoders are independent, so files can be
// decoded in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/common/Uuid.h"

namespace vocora {

// Files larger than this are rejected without being read; a file of exactly this size is read.
inline constexpr std::int64_t kMaxDayFileBytes = 33'554'432;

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
  // symbolic link) and judges it against the application directory name `applicationKey` and the
  // file name's stem `dateKey`. Answers true and fills `records` (cleared first) when the file is
  // accepted; answers false when it must be rejected for any reason: it cannot be opened or read,
  // is not a regular file, is larger than kMaxDayFileBytes, or breaks a format rule. Never throws
  // for anything the file holds.
  bool readAndDecode(int directoryFd, const char* name, std::string_view applicationKey,
                     std::string_view dateKey, std::vector<StoredRecordView>& records);

  // Judges bytes already in memory, as readAndDecode does after reading.
  bool decode(std::string_view bytes, std::string_view applicationKey, std::string_view dateKey,
              std::vector<StoredRecordView>& records);

 private:
  bool decodeBuffer(std::size_t length, std::string_view applicationKey, std::string_view dateKey,
                    std::vector<StoredRecordView>& records);
  bool reserve(std::size_t length);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace vocora
