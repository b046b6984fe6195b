#include "VocoraMCP/TranscriptPageEncoder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/history/Cursor.h"
#include "VocoraMCPKit/history/HistoryJson.h"
#include "VocoraMCPKit/history/ResultKeys.h"

namespace vocora::server {
namespace {

// What a response holds besides its records' two forms: the envelope, the page's other members,
// the cursor. With the per-record slack below, the same rule the server has always cut by.
constexpr std::size_t kResponseOverhead = 4 * 1024;
constexpr std::size_t kResponseSlackPerRecord = 16;
// What the separator before a record after the first adds to the text content: ",\n".
constexpr std::size_t kSeparatorTextBytes = 2;
// A batch of records is encoded on several threads, each taking at least this many.
constexpr std::size_t kRecordsPerThread = 64;

// Bytes that JSON strings carry as they are, in either form.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The end of the run of bytes from `i` on that JSON strings carry as they are: eight bytes at a time
// while none of them is a control character, a quote or a backslash.
std::size_t plainRunEnd(std::string_view text, std::size_t i) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
  // Nonzero when a byte of `x` is below `n` (at most 0x80): exact as to whether one is, though
  // which bytes it flags may be off above the first such byte. That decides only when to look
  // byte by byte.
  auto below = [](std::uint64_t x, std::uint64_t n) { return (x - n * kOnes) & ~x & kTops; };
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((below(w, 0x20) | below(w ^ ('"' * kOnes), 1) | below(w ^ ('\\' * kOnes), 1)) != 0) break;
  }
  while (i < text.size() && kPlainBytes[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// Appends `text` to `out` escaped as the body of a JSON string, as nlohmann::json escapes it.
void appendEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = plainRunEnd(text, i);
    out.append(text, i, run - i);
    if (run == text.size()) return;
    const auto c = static_cast<unsigned char>(text[run]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char escape[7];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out.append(escape, 6);
      }
    }
    i = run + 1;
  }
}

// A string value of a record in both forms: once escaped into `compact`, and escaped twice into
// `text` (as it stands in the pretty text, then as that text stands in the response). Answers its
// length in the pretty text, quotes included.
std::size_t appendStringValue(std::string& compact, std::string& text, std::string_view value) {
  const std::size_t start = compact.size();
  compact += '"';
  appendEscaped(compact, value);
  compact += '"';
  appendEscaped(text, std::string_view(compact).substr(start));
  return compact.size() - start;
}

// The JSON writer refuses what is not UTF-8 rather than write it out; so does the encoder.
void requireUtf8(const RecordMembers& members) {
  for (const auto& [key, value] : members) {
    if (!text::isValidUtf8(*value)) throw std::invalid_argument("a record's text is not UTF-8");
  }
}

// The text content around the records: `head` ends with `"records": ` and `tail` starts with the
// comma after the records' array.
struct TextFrame {
  std::string head;
  std::string tail;
};

TextFrame textFrame(bool hasMore, const std::optional<std::string>& nextCursor, std::int64_t skippedFileCount) {
  TextFrame frame;
  frame.head = "{\n  \"" + std::string(kPageHasMore) + "\": " + (hasMore ? "true" : "false") + ",\n  \"" +
               std::string(kPageNextCursor) + "\": ";
  if (nextCursor) {
    frame.head += '"';
    appendEscaped(frame.head, *nextCursor);
    frame.head += '"';
  } else {
    frame.head += "null";
  }
  frame.head += ",\n  \"" + std::string(kPageRecords) + "\": ";
  frame.tail = ",\n  \"" + std::string(kPageSkippedFileCount) + "\": " + std::to_string(skippedFileCount) + "\n}";
  return frame;
}

constexpr std::string_view kOpenRecords = "[\n";
constexpr std::string_view kCloseRecords = "\n  ]";

}  // namespace

std::size_t TranscriptPageEncoder::textFrameLimit() {
  static const std::size_t limit = [] {
    // Only a page with more to come has a cursor, and the cursor is far longer than "null".
    const TextFrame longest = textFrame(true, std::string(kMaxEncodedCursorLength, 'A'), INT64_MIN);
    return longest.head.size() + kOpenRecords.size() + kCloseRecords.size() + longest.tail.size();
  }();
  return limit;
}

TranscriptPageEncoder::TranscriptPageEncoder(std::optional<std::size_t> pageBudget) {
  if (pageBudget) recordTextBudget_ = *pageBudget > textFrameLimit() ? *pageBudget - textFrameLimit() : 0;
}

std::size_t TranscriptPageEncoder::appendRecord(const VocoraMCPTranscriptRecord& record, std::string& structured,
                                                std::string& escapedText) {
  const RecordMembers members = recordMembers(record);
  requireUtf8(members);
  // The record pretty-printed two levels deep (records of the page), with its line breaks and
  // quotes escaped for the response: `    {\n      "key": "value",\n ...\n    }`.
  std::size_t textBytes = 0;
  structured += '{';
  escapedText += "    {\\n";
  textBytes += 6;
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) {
      structured += ',';
      escapedText += ",\\n";
      textBytes += 2;
    }
    first = false;
    structured += '"';
    structured += key;
    structured += "\":";
    escapedText += "      \\\"";
    escapedText += key;
    escapedText += "\\\": ";
    textBytes += 6 + 1 + key.size() + 3;
    textBytes += appendStringValue(structured, escapedText, *value);
  }
  structured += '}';
  escapedText += "\\n    }";
  textBytes += 6;
  return textBytes;
}

bool TranscriptPageEncoder::fits(std::size_t structuredBytes, std::size_t escapedBytes, std::size_t textBytes) const {
  if (count_ == 0) return true;
  const std::size_t responseBytes = responseBytes_ + structuredBytes + escapedBytes + kResponseSlackPerRecord;
  const bool overCeiling = responseBytes > kResponseCeiling - kResponseOverhead;
  const bool overBudget = recordTextBudget_ && textBytes_ + kSeparatorTextBytes + textBytes > *recordTextBudget_;
  return !overCeiling && !overBudget;
}

void TranscriptPageEncoder::count(std::size_t structuredBytes, std::size_t escapedBytes, std::size_t textBytes) {
  textBytes_ += (count_ > 0 ? kSeparatorTextBytes : 0) + textBytes;
  responseBytes_ += structuredBytes + escapedBytes + kResponseSlackPerRecord;
  ++count_;
}

bool TranscriptPageEncoder::add(const VocoraMCPTranscriptRecord& record) {
  if (structured_.empty()) {
    structured_.emplace_back();
    escapedText_.emplace_back();
  }
  std::string& structured = structured_.back();
  std::string& escapedText = escapedText_.back();
  const std::size_t structuredMark = structured.size();
  const std::size_t textMark = escapedText.size();
  try {
    if (count_ > 0) {
      structured += ',';
      escapedText += ",\\n";
    }
    const std::size_t recordStructured = structured.size();
    const std::size_t recordText = escapedText.size();
    const std::size_t textBytes = appendRecord(record, structured, escapedText);
    const std::size_t structuredBytes = structured.size() - recordStructured;
    const std::size_t escapedBytes = escapedText.size() - recordText;
    if (fits(structuredBytes, escapedBytes, textBytes)) {
      count(structuredBytes, escapedBytes, textBytes);
      return true;
    }
  } catch (...) {
    structured.resize(structuredMark);
    escapedText.resize(textMark);
    throw;
  }
  structured.resize(structuredMark);
  escapedText.resize(textMark);
  return false;
}

std::size_t TranscriptPageEncoder::addAll(std::span<const VocoraMCPTranscriptRecord> records) {
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, records.size() / kRecordsPerThread});
  if (threads <= 1) {
    std::size_t taken = 0;
    while (taken < records.size() && add(records[taken])) ++taken;
    return taken;
  }

  // Each thread encodes a stretch of the records into strings of its own, every record but the
  // stretch's first after its separator, and notes where each record ends; then the records are
  // taken in page order by the rule of add, and the stretches become pieces of the page as they are.
  struct Stretch {
    std::size_t begin = 0, end = 0;
    std::string structured, escapedText;
    struct Record {
      std::size_t structuredEnd, escapedEnd, textBytes;
    };
    std::vector<Record> ends;
    std::size_t failedAt = SIZE_MAX;  // the record that could not be encoded, if any
    std::exception_ptr failure;
  };
  std::vector<Stretch> stretches(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    stretches[t].begin = records.size() * t / threads;
    stretches[t].end = records.size() * (t + 1) / threads;
  }
  auto encode = [&records](Stretch& stretch) {
    stretch.ends.reserve(stretch.end - stretch.begin);
    for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
      if (i > stretch.begin) {
        stretch.structured += ',';
        stretch.escapedText += ",\\n";
      }
      try {
        const std::size_t textBytes = appendRecord(records[i], stretch.structured, stretch.escapedText);
        stretch.ends.push_back({stretch.structured.size(), stretch.escapedText.size(), textBytes});
      } catch (...) {
        stretch.failedAt = i;
        stretch.failure = std::current_exception();
        return;
      }
    }
  };
  {
    std::vector<std::thread> helpers;
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() {
        for (std::thread& t : threads) t.join();
      }
    } joinAll{helpers};
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(encode, std::ref(stretches[t]));
      } catch (const std::system_error&) {
        encode(stretches[t]);  // no thread to be had: encoded here instead
      }
    }
    encode(stretches[0]);
  }

  std::size_t taken = 0;
  for (Stretch& stretch : stretches) {
    std::size_t stretchTaken = 0;
    std::size_t structuredStart = 0, escapedStart = 0;  // of the record, after its separator
    bool stop = false;
    for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
      if (i == stretch.failedAt) {
        stop = true;
        break;
      }
      const Stretch::Record& end = stretch.ends[i - stretch.begin];
      const std::size_t separatorStructured = i > stretch.begin ? 1 : 0;
      const std::size_t separatorEscaped = i > stretch.begin ? 3 : 0;
      const std::size_t structuredBytes = end.structuredEnd - structuredStart - separatorStructured;
      const std::size_t escapedBytes = end.escapedEnd - escapedStart - separatorEscaped;
      if (!fits(structuredBytes, escapedBytes, end.textBytes)) {
        stop = true;
        break;
      }
      if (count_ > 0 && i == stretch.begin) {
        structured_.emplace_back(",");
        escapedText_.emplace_back(",\\n");
      }
      count(structuredBytes, escapedBytes, end.textBytes);
      ++stretchTaken;
      structuredStart = end.structuredEnd;
      escapedStart = end.escapedEnd;
    }
    if (stretchTaken > 0) {
      stretch.structured.resize(structuredStart);
      stretch.escapedText.resize(escapedStart);
      structured_.push_back(std::move(stretch.structured));
      escapedText_.push_back(std::move(stretch.escapedText));
    }
    taken += stretchTaken;
    if (stop) {
      // As add would: the records before one that cannot be encoded are kept, and its failure thrown.
      if (stretch.begin + stretchTaken == stretch.failedAt) std::rethrow_exception(stretch.failure);
      break;
    }
  }
  return taken;
}

EncodedObject TranscriptPageEncoder::result(const VocoraMCPTranscriptPage& page) && {
  if (page.records.size() != count_) throw std::logic_error("the page holds other records than were encoded");
  const TextFrame frame = textFrame(page.hasMore, page.nextCursor, page.skippedFileCount);

  // The records' bytes move into the result as they are; only the frames around them are new.
  std::string contentHead = "[{\"text\":\"";
  appendEscaped(contentHead, frame.head);
  std::string contentTail;
  if (count_ == 0) {
    contentHead += "[]";
  } else {
    appendEscaped(contentHead, kOpenRecords);
    appendEscaped(contentTail, kCloseRecords);
  }
  appendEscaped(contentTail, frame.tail);
  contentTail += "\",\"type\":\"text\"}]";

  std::string structuredHead = "{\"" + std::string(kPageHasMore) + "\":" + (page.hasMore ? "true" : "false") + ",\"" +
                               std::string(kPageNextCursor) + "\":";
  if (page.nextCursor) {
    structuredHead += '"';
    appendEscaped(structuredHead, *page.nextCursor);
    structuredHead += '"';
  } else {
    structuredHead += "null";
  }
  structuredHead += ",\"" + std::string(kPageRecords) + "\":[";
  std::string structuredTail =
      "],\"" + std::string(kPageSkippedFileCount) + "\":" + std::to_string(page.skippedFileCount) + "}";

  EncodedObject result;
  std::vector<std::string> content{std::move(contentHead)};
  std::move(escapedText_.begin(), escapedText_.end(), std::back_inserter(content));
  content.push_back(std::move(contentTail));
  std::vector<std::string> structured{std::move(structuredHead)};
  std::move(structured_.begin(), structured_.end(), std::back_inserter(structured));
  structured.push_back(std::move(structuredTail));
  result.setEncoded("content", std::move(content));
  result.setEncoded("structuredContent", std::move(structured));
  return result;
}

}  // namespace vocora::server
