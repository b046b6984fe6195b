// The fixed catalogue of the server's two read-only tools, as `tools/list` answers it.
//
// Built once, on first use, and never changed; safe to read from any thread afterwards.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vocora::server {

inline constexpr std::string_view kListTranscriptAppsTool = "list_transcript_apps";
inline constexpr std::string_view kQueryTranscriptsTool = "query_transcripts";

// The array of the two descriptors, `list_transcript_apps` first.
const nlohmann::json& toolDescriptors();

}  // namespace vocora::server
