#include "VocoraMCP/ToolCalls.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "VocoraMCP/ToolCatalogue.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/HistoryJson.h"

namespace vocora::server {
namespace {

using nlohmann::json;

constexpr std::string_view kQueryKeys[] = {"startedAtOrAfter", "endedAtBefore", "bundleIdentifiers",
                                           "order",            "limit",         "cursor"};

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

// A response line must stay readable by every client: the official TypeScript client refuses lines
// over 10 MiB, and a page is carried twice (structured content and its pretty text). Pages are
// cut to keep a whole response under this many bytes.
constexpr std::size_t kResponseBudget = 4 * 1024 * 1024;
// What a query response holds besides its records: the envelope, the page's other members, the
// cursor.
constexpr std::size_t kResponseOverhead = 4 * 1024;

// Bytes a JSON string of `text` takes once its characters are escaped.
std::size_t escapedLength(std::string_view text) {
  std::size_t length = 0;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') {
      length += 2;
    } else if (c < 0x20) {
      length += 6;
    } else {
      length += 1;
    }
  }
  return length;
}

// An upper bound of the bytes one record adds to a query response: its compact form in the
// structured content, and its pretty form inside the text content, indented two levels deeper than
// on its own and escaped as part of that string.
std::size_t recordResponseBytes(const VocoraMCPTranscriptRecord& record) {
  const json value = toJson(record);
  const std::string pretty = value.dump(2);
  const auto lines = static_cast<std::size_t>(std::count(pretty.begin(), pretty.end(), '\n')) + 1;
  return value.dump().size() + escapedLength(pretty) + 4 * lines + 16;
}

const PageBudget& responsePageBudget() {
  static const PageBudget budget{kResponseBudget - kResponseOverhead, recordResponseBytes};
  return budget;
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
  return query;
}

json toolSuccessResult(const json& page) {
  return {{"content", textContent(page.dump(2))}, {"structuredContent", page}};
}

json toolErrorResult(std::string_view code, std::string_view message) {
  const json error = {{"code", code}, {"message", message}};
  return {{"content", textContent(escapeSlashes(error.dump()))}, {"isError", true}};
}

json callTool(const json& params, VocoraMCPService& service) {
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return toolErrorResult("invalid_request", "Tool name is required.");
  const std::string& tool = name->get_ref<const std::string&>();
  static const json kNoArguments = json::object();
  const auto argumentsIt = params.find("arguments");
  const json& arguments = argumentsIt != params.end() && argumentsIt->is_object() ? *argumentsIt : kNoArguments;
  try {
    if (tool == kListTranscriptAppsTool) return toolSuccessResult(toJson(service.listApplications()));
    if (tool == kQueryTranscriptsTool) {
      return toolSuccessResult(toJson(service.query(parseQueryArguments(arguments), responsePageBudget())));
    }
  } catch (const VocoraMCPAccessDeniedError& denied) {
    return toolErrorResult(denied.code(), denied.message());
  } catch (...) {
    return toolErrorResult("request_failed", "The local history request failed.");
  }
  return toolErrorResult("unknown_tool", "Tool is unavailable.");
}

}  // namespace vocora::server
