// The tool result of a transcript page, encoded once while the page is built, and the budgets that
// end a page early. Records are written with the members and keys of HistoryJson.h.
//
// A tool result carries the page twice: as structured content (compact JSON) and as the text
// content (the same JSON pretty-printed, then escaped once more as a string of the response). The
// encoder writes each record in both forms as the history store hands it over, in page order, and
// knows at once what the record adds; a record that would take the page past a budget is refused
// and nothing of it is kept, so the page ends after the last whole record that fits. The bytes are
// exactly those nlohmann::json writes for the same page (sorted keys, two-space indentation, "/"
// unescaped), so a page that no budget cuts is the one the server has always sent.
//
// Two budgets apply:
// - the response ceiling, always: the records end before the response line would pass 4 MiB, well
//   inside the 10 MiB that the official TypeScript client reads in one line. A page's first record
//   is taken whatever its length, and the request's id is not counted, so a line with one very long
//   record, or answering a very long id, can be longer;
// - the page budget, when the server's environment sets one (VOCORA_MCP_PAGE_BUDGET): the most bytes
//   of UTF-8 the text content may take, so that a client which cuts long tool results before its
//   model sees them gets only pages it hands on whole. Bytes are never fewer than the characters a
//   client counts, and the structured content is always shorter than the text.
// A page always holds at least one record, however long.
//
// Used on the session's thread, one encoder per page; addAll encodes a long batch on threads of its
// own, joined before it returns.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VocoraMCP/EncodedObject.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"

namespace vocora::server {

class TranscriptPageEncoder {
 public:
  // The response ceiling, in bytes of the whole response line.
  static constexpr std::size_t kResponseCeiling = 4 * 1024 * 1024;

  // `pageBudget`: the most bytes the text content may take, or none.
  explicit TranscriptPageEncoder(std::optional<std::size_t> pageBudget);

  // Encodes `record` as the page's next record and answers true, or answers false and keeps
  // nothing of it when it would take the page past a budget. The first record is always taken.
  // The record's texts must be UTF-8, as everything the history store hands over is (day files are
  // checked whole); one that is not is refused as the JSON writer refuses it:
  // std::invalid_argument, nothing of the record kept.
  bool add(const VocoraMCPTranscriptRecord& record);

  // Adds `records` in order, as add would one after the other, until one is refused, and answers
  // how many were taken; throws as add throws, after taking the records before the one that could
  // not be encoded. Fits the history store's PageCut. A long batch is encoded on several threads
  // (joined before it returns), so a page of hundreds of records costs the caller's thread little.
  std::size_t addAll(std::span<const VocoraMCPTranscriptRecord> records);

  // The success result of `page`, whose records must be exactly those added, in order:
  // "content" (one text item, the pretty JSON) and "structuredContent" (the compact JSON). The
  // encoded records move into it, so this is the encoder's last use.
  EncodedObject result(const VocoraMCPTranscriptPage& page) &&;

  // The most bytes of the text content that are not records: the page's other members at their
  // longest. A page budget smaller than this still gives pages of one record.
  static std::size_t textFrameLimit();

 private:
  std::optional<std::size_t> recordTextBudget_;  // the page budget less textFrameLimit()
  std::size_t count_ = 0;
  std::size_t responseBytes_ = 0;  // what the records added to the response line, as estimated
  std::size_t textBytes_ = 0;      // the records' part of the text content, unescaped
  // The records, compact and joined by commas; and pretty, joined by ",\n" and escaped as a JSON
  // string's body. Each is the sum of its pieces.
  std::vector<std::string> structured_;
  std::vector<std::string> escapedText_;

  // Appends `record` in both forms, without a separator, and answers its bytes in the text content.
  static std::size_t appendRecord(const VocoraMCPTranscriptRecord& record, std::string& structured,
                                  std::string& escapedText);
  // Whether a record of these sizes (without its separator) still fits the page.
  bool fits(std::size_t structuredBytes, std::size_t escapedBytes, std::size_t textBytes) const;
  // Counts a record taken.
  void count(std::size_t structuredBytes, std::size_t escapedBytes, std::size_t textBytes);
};

}  // namespace vocora::server
