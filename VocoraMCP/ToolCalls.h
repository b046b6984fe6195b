// Answers `tools/call`: picks the tool by name, turns loosely typed JSON arguments into a query,
// calls the access service and wraps its page, or its failure, as an MCP tool result.
//
// A tool call never fails at the protocol level: every failure becomes a result with
// "isError": true. Only access refusals show their own code and message; every other failure is
// "request_failed" / "The local history request failed.". Runs on the session's thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>

#include "VocoraMCP/EncodedObject.h"
#include "VocoraMCPKit/history/VocoraMCPHistoryStore.h"
#include "VocoraMCPKit/service/VocoraMCPService.h"

namespace vocora::server {

// Failures of the protocol layer.
class VocoraMCPProtocolError : public std::exception {
 public:
  enum Case : std::uint8_t { invalidRequest, invalidArguments };
  explicit VocoraMCPProtocolError(Case c) noexcept : case_(c) {}
  Case value() const noexcept { return case_; }
  const char* what() const noexcept override {
    return case_ == invalidRequest ? "invalidRequest" : "invalidArguments";
  }
  friend bool operator==(const VocoraMCPProtocolError& a, const VocoraMCPProtocolError& b) noexcept {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

// What the server's environment sets for tool calls.
struct ToolCallSettings {
  // The most bytes of UTF-8 the text content of a transcript page may take (see
  // TranscriptPageEncoder); none: only the response ceiling cuts pages.
  std::optional<std::size_t> pageBudget;
};

// The tool result for `params` of a `tools/call` request (an object; empty when the request had
// none). Never throws.
EncodedObject callTool(const nlohmann::json& params, VocoraMCPService& service, const ToolCallSettings& settings = {});

// The query that `arguments` (an object) asks for. Checks only JSON types and unknown keys; ranges
// and formats are the history store's. Throws VocoraMCPProtocolError::invalidArguments.
VocoraMCPTranscriptQuery parseQueryArguments(const nlohmann::json& arguments);

// A success result: the page as structured content and as its pretty-printed JSON text.
EncodedObject toolSuccessResult(const nlohmann::json& page);

// An error result whose text is {"code":...,"message":...} as compact JSON, "/" escaped as "\/".
EncodedObject toolErrorResult(std::string_view code, std::string_view message);

}  // namespace vocora::server
