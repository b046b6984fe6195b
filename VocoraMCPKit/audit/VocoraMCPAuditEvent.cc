#include "VocoraMCPKit/audit/VocoraMCPAuditEvent.h"

#include <nlohmann/json.hpp>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/history/TimestampJson.h"

namespace vocora {
namespace {

using nlohmann::json;

std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
  const json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number_integer()) throw JsonDataCorruptedError("Expected an integer.");
  return value->get<std::int64_t>();
}

std::optional<std::string> optionalString(const json& object, const char* key) {
  const json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::string auditLine(const VocoraMCPAuditEvent& event) {
  json object = json::object();
  object["clientId"] = event.clientId;
  object["tool"] = event.tool;
  object["occurredAt"] = timestampToJson(event.occurredAt);
  object["result"] = event.result;
  if (event.returnedRecordCount) object["returnedRecordCount"] = *event.returnedRecordCount;
  if (event.startedAtOrAfter) object["startedAtOrAfter"] = *event.startedAtOrAfter;
  if (event.endedAtBefore) object["endedAtBefore"] = *event.endedAtBefore;
  if (event.bundleIdentifierCount) object["bundleIdentifierCount"] = *event.bundleIdentifierCount;
  if (event.reasonCode) object["reasonCode"] = *event.reasonCode;
  if (event.text) object["text"] = *event.text;
  // Sorted keys and an unescaped "/" come with nlohmann::json; control characters and quotes are
  // escaped, so the line stays one line.
  std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!text::isValidUtf8(line)) throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::encodingFailed);
  return line;
}

std::optional<VocoraMCPAuditEvent> parseAuditLine(std::string_view line) {
  try {
    const json object = json::parse(line);
    if (!object.is_object()) return std::nullopt;
    VocoraMCPAuditEvent event;
    event.clientId = object.at("clientId").get<std::string>();
    event.tool = object.at("tool").get<std::string>();
    event.occurredAt = timestampFromJson(object.at("occurredAt"));
    event.result = object.at("result").get<std::string>();
    event.returnedRecordCount = optionalInteger(object, "returnedRecordCount");
    event.startedAtOrAfter = optionalString(object, "startedAtOrAfter");
    event.endedAtBefore = optionalString(object, "endedAtBefore");
    event.bundleIdentifierCount = optionalInteger(object, "bundleIdentifierCount");
    event.reasonCode = optionalString(object, "reasonCode");
    event.text = optionalString(object, "text");
    return event;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  } catch (const JsonDataCorruptedError&) {
    return std::nullopt;
  }
}

}  // namespace vocora
