// Reading the audit log back: the audit folder opened read-only, its day files listed by date, and
// each file streamed line by line and decoded.
//
// Nothing here follows a symbolic link at the place of the access root, the audit folder or a day
// file, and nothing is created or changed. A file is read a block at a time into a buffer the
// reader keeps, so memory stays the size of a block (or of the longest line up to
// kMaxAuditLineBytes) whatever the size of the file. A reader and a decoder are used by one thread
// at a time; separate ones are independent, so files can be read in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/common/FileSystem.h"

namespace vocora {

// accessRoot/audit opened for reading; nullopt when the access root or the folder does not exist.
// Throws VocoraMCPAuditEntryError when either place holds a symbolic link or something other than a
// folder, and std::system_error of open otherwise.
std::optional<FileDescriptor> openAuditFolder(const std::filesystem::path& accessRoot);

// The names "yyyy-MM-dd.ndjson" (ASCII digits) in the open folder whose date lies from `firstDay` to
// `lastDay` ("yyyy-MM-dd", both included), in ascending order. Other entries are left out. Throws
// std::system_error of open or fdopendir.
std::vector<std::string> auditDayFileNames(int folderFd, std::string_view firstDay, std::string_view lastDay);

class AuditLineReader {
 public:
  AuditLineReader();

  // Calls `line` for each line of the file `name` in the open folder `folderFd`, without its line
  // feed, and for a last line without one; a view that stays valid only during the call. Answers
  // the number of lines longer than kMaxAuditLineBytes, which are skipped. Answers 0 without a call
  // when the file vanished since it was listed. Throws VocoraMCPAuditEntryError (with `folderPath`
  // / `name`) when a symbolic link or something other than a regular file is there, and
  // std::system_error of open, fstat or read.
  std::int64_t read(int folderFd, const std::filesystem::path& folderPath, const std::string& name,
                    const std::function<void(std::string_view line)>& line);

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

// The members of an audit line the summary needs, viewing the decoder's own copy of the line.
struct AuditEventView {
  std::string_view clientId;
  std::string_view tool;
  std::string_view result;
  double occurredAt = 0;
  std::optional<std::int64_t> returnedRecordCount;
  std::optional<std::string_view> text;  // the search text of a query
};

class AuditLineDecoder {
 public:
  AuditLineDecoder();
  ~AuditLineDecoder();
  AuditLineDecoder(const AuditLineDecoder&) = delete;
  AuditLineDecoder& operator=(const AuditLineDecoder&) = delete;

  // Answers true and fills `event` when `line` is an audit event as parseAuditLine accepts it
  // (VocoraMCPAuditEvent.h: a JSON object with the four required keys, the optional ones absent,
  // null or of their types), whose result is "allowed", "denied" or "error" and whose counts are not
  // negative. The views stay valid until the next call. Throws std::bad_alloc.
  bool decode(std::string_view line, AuditEventView& event);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<char[]> copy_;
  std::size_t capacity_ = 0;
};

}  // namespace vocora
