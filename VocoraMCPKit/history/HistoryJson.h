// The JSON forms of history results, as clients receive them: records with their nine keys, pages
// with "nextCursor" written as null when there is no next page. Objects are nlohmann's sorted maps,
// so every writer puts the keys in sorted order.
#pragma once

#include <nlohmann/json.hpp>

#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"

namespace vocora {

nlohmann::json toJson(const VocoraMCPTranscriptRecord& record);
nlohmann::json toJson(const VocoraMCPTranscriptPage& page);
nlohmann::json toJson(const VocoraMCPApplicationSummary& summary);
nlohmann::json toJson(const VocoraMCPApplicationPage& page);

}  // namespace vocora
