#include "VocoraMCP/ToolCatalogue.h"

namespace vocora::server {
namespace {

using nlohmann::json;

json stringType() { return {{"type", "string"}}; }
json dateTimeType() { return {{"type", "string"}, {"format", "date-time"}}; }
json countType() { return {{"type", "integer"}, {"minimum", 0}}; }

const json& toolAnnotations() {
  static const json annotations = {
      {"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}};
  return annotations;
}

const json& applicationSummarySchema() {
  static const json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"applicationName", "bundleIdentifier", "recordCount", "earliestEndedAt", "latestEndedAt"}},
      {"properties",
       {{"applicationName", stringType()},
        {"bundleIdentifier", stringType()},
        {"recordCount", countType()},
        {"earliestEndedAt", dateTimeType()},
        {"latestEndedAt", dateTimeType()}}},
  };
  return schema;
}

const json& transcriptRecordSchema() {
  static const json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required",
       {"id", "startedAt", "endedAt", "localDateKey", "timeZoneIdentifier", "applicationName", "bundleIdentifier",
        "source", "text"}},
      {"properties",
       {{"id", {{"type", "string"}, {"format", "uuid"}}},
        {"startedAt", dateTimeType()},
        {"endedAt", dateTimeType()},
        {"localDateKey", {{"type", "string"}, {"pattern", R"(^\d{4}-\d{2}-\d{2}$)"}}},
        {"timeZoneIdentifier", stringType()},
        {"applicationName", stringType()},
        {"bundleIdentifier", stringType()},
        {"source", stringType()},
        {"text", stringType()}}},
  };
  return schema;
}

json listTranscriptAppsDescriptor() {
  return {
      {"name", kListTranscriptAppsTool},
      {"title", "List VocoraMic.app transcript applications"},
      {"description",
       "List applications represented in the user's local VocoraMic.app voice transcript history. Does not return "
       "transcript text."},
      {"inputSchema", {{"type", "object"}, {"additionalProperties", false}}},
      {"outputSchema",
       {{"type", "object"},
        {"additionalProperties", false},
        {"required", {"applications", "skippedFileCount"}},
        {"properties",
         {{"applications", {{"type", "array"}, {"items", applicationSummarySchema()}}},
          {"skippedFileCount", countType()}}}}},
      {"annotations", toolAnnotations()},
  };
}

json queryTranscriptsDescriptor() {
  return {
      {"name", kQueryTranscriptsTool},
      {"title", "Query VocoraMic.app transcripts"},
      {"description",
       "Read authorized local VocoraMic.app transcript records with optional time, application and text filters. "
       "Results are paginated."},
      {"inputSchema",
       {{"type", "object"},
        {"additionalProperties", false},
        {"properties",
         {{"startedAtOrAfter", dateTimeType()},
          {"endedAtBefore", dateTimeType()},
          {"bundleIdentifiers",
           {{"type", "array"},
            {"maxItems", 100},
            {"items", {{"type", "string"}, {"minLength", 1}, {"maxLength", 500}}}}},
          {"order", {{"type", "string"}, {"enum", {"ascending", "descending"}}}},
          {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 500}}},
          {"cursor", {{"type", "string"}, {"maxLength", 2048}}},
          {"text",
           {{"type", "string"},
            {"minLength", 1},
            {"maxLength", 500},
            {"description",
             "Only records whose transcript contains every word given here, ignoring case and accents; put a phrase "
             "in double quotes to find its words together and in order."}}}}}}},
      {"outputSchema",
       {{"type", "object"},
        {"additionalProperties", false},
        {"required", {"records", "nextCursor", "hasMore", "skippedFileCount"}},
        {"properties",
         {{"records", {{"type", "array"}, {"items", transcriptRecordSchema()}}},
          {"nextCursor", {{"type", {"string", "null"}}}},
          {"hasMore", {{"type", "boolean"}}},
          {"skippedFileCount", countType()}}}}},
      {"annotations", toolAnnotations()},
  };
}

}  // namespace

const json& toolDescriptors() {
  static const json descriptors = json::array({listTranscriptAppsDescriptor(), queryTranscriptsDescriptor()});
  return descriptors;
}

}  // namespace vocora::server
