#include "VocoraMCP/ToolCalls.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "VocoraMCP/ToolCatalogue.h"
#include "VocoraMCP/TranscriptPageEncoder.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/HistoryJson.h"

namespace vocora::server {
namespace {

using nlohmann::json;

constexpr std::string_view kQueryKeys[] = {"startedAtOrAfter", "endedAtBefore", "bundleIdentifiers", "order",
                                           "limit",            "cursor",        "text"};

[[noreturn]] void invalidArguments() { throw VocoraMCPProtocolError(VocoraMCPProtocolError::invalidArguments); }

// A whole number that fits a signed 64-bit integer; booleans are not numbers here.
std::int64_t wholeNumber(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) invalidArguments();
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 itself does not fit; everything below it that is whole does.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      invalidArguments();
    }
    return static_cast<std::int64_t>(d);
  }
  invalidArguments();
}

std::optional<std::string> stringOrAbsent(const json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string escapeSlashes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

json textContent(std::string text) { return json::array({{{"type", "text"}, {"text", std::move(text)}}}); }

}  // namespace

VocoraMCPTranscriptQuery parseQueryArguments(const json& arguments) {
  for (const auto& [key, value] : arguments.items()) {
    if (std::find(std::begin(kQueryKeys), std::end(kQueryKeys), key) == std::end(kQueryKeys)) invalidArguments();
  }
  VocoraMCPTranscriptQuery query;
  if (const auto it = arguments.find("bundleIdentifiers"); it != arguments.end()) {
    if (!it->is_array()) invalidArguments();
    std::vector<std::string> identifiers;
    for (const json& entry : *it) {
      if (!entry.is_string()) invalidArguments();
      identifiers.push_back(entry.get<std::string>());
    }
    query.bundleIdentifiers = std::move(identifiers);
  }
  if (const auto it = arguments.find("order"); it != arguments.end() && it->is_string()) {
    query.order = transcriptOrderNamed(it->get_ref<const std::string&>());
    if (!query.order) invalidArguments();
  }
  if (const auto it = arguments.find("limit"); it != arguments.end()) query.limit = wholeNumber(*it);
  query.startedAtOrAfter = stringOrAbsent(arguments, "startedAtOrAfter");
  query.endedAtBefore = stringOrAbsent(arguments, "endedAtBefore");
  query.cursor = stringOrAbsent(arguments, "cursor");
  // Unlike the other texts, a search text of another type is refused: taken as absent, it would
  // answer a search with every record.
  if (const auto it = arguments.find("text"); it != arguments.end()) {
    if (!it->is_string()) invalidArguments();
    query.text = it->get<std::string>();
  }
  return query;
}

EncodedObject toolSuccessResult(const json& page) {
  return EncodedObject::of({{"content", textContent(page.dump(2))}, {"structuredContent", page}});
}

EncodedObject toolErrorResult(std::string_view code, std::string_view message) {
  const json error = {{"code", code}, {"message", message}};
  return EncodedObject::of({{"content", textContent(escapeSlashes(error.dump()))}, {"isError", true}});
}

EncodedObject callTool(const json& params, VocoraMCPService& service, const ToolCallSettings& settings) {
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return toolErrorResult("invalid_request", "Tool name is required.");
  const std::string& tool = name->get_ref<const std::string&>();
  static const json kNoArguments = json::object();
  const auto argumentsIt = params.find("arguments");
  const json& arguments = argumentsIt != params.end() && argumentsIt->is_object() ? *argumentsIt : kNoArguments;
  try {
    if (tool == kListTranscriptAppsTool) return toolSuccessResult(toJson(service.listApplications()));
    if (tool == kQueryTranscriptsTool) {
      TranscriptPageEncoder encoder(settings.pageBudget);
      const VocoraMCPTranscriptPage page =
          service.query(parseQueryArguments(arguments), [&encoder](const VocoraMCPTranscriptRecord& record) {
            return encoder.add(record);
          });
      return std::move(encoder).result(page);
    }
  } catch (const VocoraMCPAccessDeniedError& denied) {
    return toolErrorResult(denied.code(), denied.message());
  } catch (...) {
    return toolErrorResult("request_failed", "The local history request failed.");
  }
  return toolErrorResult("unknown_tool", "Tool is unavailable.");
}

}  // namespace vocora::server
