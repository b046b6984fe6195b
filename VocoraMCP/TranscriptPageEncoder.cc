#include "VocoraMCP/TranscriptPageEncoder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/history/Cursor.h"
#include "VocoraMCPKit/history/HistoryJson.h"

namespace vocora::server {
namespace {

// What a response holds besides its records' two forms: the envelope, the page's other members,
// the cursor. With the per-record slack below, the same rule the server has always cut by.
constexpr std::size_t kResponseOverhead = 4 * 1024;
constexpr std::size_t kResponseSlackPerRecord = 16;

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
  frame.head = std::string("{\n  \"hasMore\": ") + (hasMore ? "true" : "false") + ",\n  \"nextCursor\": ";
  if (nextCursor) {
    frame.head += '"';
    appendEscaped(frame.head, *nextCursor);
    frame.head += '"';
  } else {
    frame.head += "null";
  }
  frame.head += ",\n  \"records\": ";
  frame.tail = ",\n  \"skippedFileCount\": " + std::to_string(skippedFileCount) + "\n}";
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

bool TranscriptPageEncoder::add(const VocoraMCPTranscriptRecord& record) {
  const RecordMembers members = recordMembers(record);
  requireUtf8(members);
  const std::size_t structuredMark = structured_.size();
  const std::size_t textMark = escapedText_.size();
  std::size_t textBytes = 0;
  if (count_ > 0) {
    structured_ += ',';
    escapedText_ += ",\\n";
    textBytes += 2;
  }
  // The record pretty-printed two levels deep (records of the page), with its line breaks and
  // quotes escaped for the response: `    {\n      "key": "value",\n ...\n    }`.
  const std::size_t recordStructured = structured_.size();
  const std::size_t recordText = escapedText_.size();
  structured_ += '{';
  escapedText_ += "    {\\n";
  textBytes += 6;
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) {
      structured_ += ',';
      escapedText_ += ",\\n";
      textBytes += 2;
    }
    first = false;
    structured_ += '"';
    structured_ += key;
    structured_ += "\":";
    escapedText_ += "      \\\"";
    escapedText_ += key;
    escapedText_ += "\\\": ";
    textBytes += 6 + 1 + key.size() + 3;
    textBytes += appendStringValue(structured_, escapedText_, *value);
  }
  structured_ += '}';
  escapedText_ += "\\n    }";
  textBytes += 6;

  const std::size_t responseBytes = responseBytes_ + (structured_.size() - recordStructured) +
                                    (escapedText_.size() - recordText) + kResponseSlackPerRecord;
  const bool overCeiling = responseBytes > kResponseCeiling - kResponseOverhead;
  const bool overBudget = recordTextBudget_ && textBytes_ + textBytes > *recordTextBudget_;
  if (count_ > 0 && (overCeiling || overBudget)) {
    structured_.resize(structuredMark);
    escapedText_.resize(textMark);
    return false;
  }
  ++count_;
  responseBytes_ = responseBytes;
  textBytes_ += textBytes;
  return true;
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

  std::string structuredHead = std::string("{\"hasMore\":") + (page.hasMore ? "true" : "false") + ",\"nextCursor\":";
  if (page.nextCursor) {
    structuredHead += '"';
    appendEscaped(structuredHead, *page.nextCursor);
    structuredHead += '"';
  } else {
    structuredHead += "null";
  }
  structuredHead += ",\"records\":[";
  std::string structuredTail = "],\"skippedFileCount\":" + std::to_string(page.skippedFileCount) + "}";

  EncodedObject result;
  result.setEncoded("content", {std::move(contentHead), std::move(escapedText_), std::move(contentTail)});
  result.setEncoded("structuredContent", {std::move(structuredHead), std::move(structured_), std::move(structuredTail)});
  return result;
}

}  // namespace vocora::server
