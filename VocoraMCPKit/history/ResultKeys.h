// The keys of the history results as clients receive them, listed once: a transcript record's nine
// members (each with the record's field it carries and what its text is) and a page's four. The
// JSON writers (HistoryJson.h, the server's page encoder) and the server's tool catalogue, whose
// schemas describe these results, take them from here. Constants only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"

namespace vocora {

// What a record member's text is, for a schema to tell.
enum class RecordText { uuid, dateTime, dateKey, plain };

struct RecordKey {
  std::string_view key;
  std::string VocoraMCPTranscriptRecord::*field;
  RecordText text;
};

// A record's members in the order of the record's fields; writers put them in the order of the keys.
inline constexpr std::array<RecordKey, 9> kRecordKeys = {{
    {"id", &VocoraMCPTranscriptRecord::id, RecordText::uuid},
    {"startedAt", &VocoraMCPTranscriptRecord::startedAt, RecordText::dateTime},
    {"endedAt", &VocoraMCPTranscriptRecord::endedAt, RecordText::dateTime},
    {"localDateKey", &VocoraMCPTranscriptRecord::localDateKey, RecordText::dateKey},
    {"timeZoneIdentifier", &VocoraMCPTranscriptRecord::timeZoneIdentifier, RecordText::plain},
    {"applicationName", &VocoraMCPTranscriptRecord::applicationName, RecordText::plain},
    {"bundleIdentifier", &VocoraMCPTranscriptRecord::bundleIdentifier, RecordText::plain},
    {"source", &VocoraMCPTranscriptRecord::source, RecordText::plain},
    {"text", &VocoraMCPTranscriptRecord::text, RecordText::plain},
}};

// A page's members, in the order of their keys, which is the order writers put them in.
inline constexpr std::string_view kPageHasMore = "hasMore";
inline constexpr std::string_view kPageNextCursor = "nextCursor";
inline constexpr std::string_view kPageRecords = "records";
inline constexpr std::string_view kPageSkippedFileCount = "skippedFileCount";

}  // namespace vocora
