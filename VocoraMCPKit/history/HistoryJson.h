// The JSON forms of history results, as clients receive them: records with their nine keys, pages
// with "nextCursor" written as null when there is no next page. Objects are nlohmann's sorted maps,
// so every writer puts the keys in sorted order.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"

namespace vocora {

// The members of a record as clients receive it (ResultKeys.h), each a JSON key with its text, in
// the order of the keys (the order every writer puts them in). Every writer of records takes them
// from here.
using RecordMembers = std::array<std::pair<std::string_view, const std::string*>, 9>;
RecordMembers recordMembers(const VocoraMCPTranscriptRecord& record);

nlohmann::json toJson(const VocoraMCPTranscriptRecord& record);
nlohmann::json toJson(const VocoraMCPTranscriptPage& page);
nlohmann::json toJson(const VocoraMCPApplicationSummary& summary);
nlohmann::json toJson(const VocoraMCPApplicationPage& page);

}  // namespace vocora
