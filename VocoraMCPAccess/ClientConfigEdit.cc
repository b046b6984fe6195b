#include "VocoraMCPAccess/ClientConfigEdit.h"

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <set>
#include <sstream>
#include <vector>

#include "VocoraMCPAccess/AccessCommands.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

const std::string kServerName(AppDataNamespace::mcpServerName);

AccessCommandError leftUnchanged(const fs::path& file, std::string_view why, std::string_view advice) {
  return AccessCommandError("The file " + inQuotes(file.string()) + " " + std::string(why) +
                            ", so it was left unchanged; " + std::string(advice) + ".");
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Line and column (from 1) of the byte at `offset`.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return {line, offset - lineStart + 1};
}

// --- JSON -----------------------------------------------------------------------------------------

// How the file was written, so that a rewrite looks like it.
struct JsonLayout {
  int indent = 2;  // -1: all on one line
  char indentCharacter = ' ';
  bool finalLineFeed = true;
};

JsonLayout layoutOf(std::string_view text) {
  JsonLayout layout;
  if (isBlank(text)) return layout;
  layout.finalLineFeed = text.ends_with('\n');
  // The first indented line shows one level of indentation: it is a member of the top object.
  for (std::size_t newline = text.find('\n'); newline != std::string_view::npos; newline = text.find('\n', newline + 1)) {
    const std::size_t start = newline + 1;
    const std::size_t content = text.find_first_not_of(" \t", start);
    if (content == std::string_view::npos) break;
    if (content == start || text[content] == '\n' || text[content] == '\r') continue;
    layout.indentCharacter = text[start];
    layout.indent = static_cast<int>(content - start);
    return layout;
  }
  // Nothing indented: the whole object is on one line.
  layout.indent = text.find_first_of("\n") < text.find_last_not_of(" \t\r\n") ? 0 : -1;
  return layout;
}

ordered_json parseJsonObject(std::string_view text, const fs::path& file) {
  if (isBlank(text)) return ordered_json::object();
  // Keys that appear twice in one object would collapse into one on rewriting.
  std::vector<std::set<std::string>> keysOfOpenObjects;
  std::optional<std::string> duplicate;
  const ordered_json::parser_callback_t noteKeys = [&](int, nlohmann::json::parse_event_t event, ordered_json& parsed) {
    using event_t = nlohmann::json::parse_event_t;
    if (event == event_t::object_start) keysOfOpenObjects.emplace_back();
    if (event == event_t::object_end && !keysOfOpenObjects.empty()) keysOfOpenObjects.pop_back();
    if (event == event_t::key && !keysOfOpenObjects.empty() &&
        !keysOfOpenObjects.back().insert(parsed.get<std::string>()).second && !duplicate) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };
  ordered_json document;
  try {
    document = ordered_json::parse(text, noteKeys, true, false);
  } catch (const ordered_json::parse_error& error) {
    if (ordered_json::accept(text, true)) {
      throw leftUnchanged(file, "holds comments, which rewriting it would lose", "remove them, or add the entry by hand");
    }
    const auto [line, column] = lineAndColumn(text, error.byte == 0 ? 0 : error.byte - 1);
    throw leftUnchanged(file, "is not valid JSON (line " + std::to_string(line) + ", column " + std::to_string(column) + ")",
                        "repair it, or add the entry by hand");
  }
  if (duplicate) {
    throw leftUnchanged(file, "has the key " + inQuotes(*duplicate) + " twice in one object, which rewriting it would merge",
                        "remove one of them");
  }
  if (!document.is_object()) {
    throw leftUnchanged(file, "does not hold a JSON object", "repair it, or move it away to start a new one");
  }
  if (const auto servers = document.find("mcpServers"); servers != document.end() && !servers->is_object()) {
    throw leftUnchanged(file, "has an \"mcpServers\" member that is not an object", "repair it");
  }
  if (const auto servers = document.find("mcpServers"); servers != document.end()) {
    if (const auto ours = servers->find(kServerName); ours != servers->end() && !ours->is_object()) {
      throw leftUnchanged(file, "has an entry " + inQuotes(kServerName) + " that is not an object", "repair it");
    }
  }
  return document;
}

std::string writeJson(const ordered_json& document, const JsonLayout& layout, const fs::path& file) {
  std::string text = document.dump(layout.indent, layout.indentCharacter);
  if (layout.finalLineFeed) text += '\n';
  // The text handed back must read as exactly the document meant, order included.
  if (ordered_json::parse(text) != document) {
    throw leftUnchanged(file, "could not be rewritten faithfully", "add the entry by hand");
  }
  return text;
}

std::optional<ServerEntry> jsonEntry(std::string_view text, const fs::path& file) {
  const ordered_json document = parseJsonObject(text, file);
  const auto servers = document.find("mcpServers");
  if (servers == document.end()) return std::nullopt;
  const auto ours = servers->find(kServerName);
  if (ours == servers->end()) return std::nullopt;
  ServerEntry entry;
  if (const auto command = ours->find("command"); command != ours->end() && command->is_string()) {
    entry.command = command->get<std::string>();
  }
  if (const auto args = ours->find("args"); args != ours->end() && args->is_array()) {
    for (const auto& argument : *args) {
      if (argument.is_string()) entry.arguments.push_back(argument.get<std::string>());
    }
  }
  if (const auto env = ours->find("env"); env != ours->end() && env->is_object()) {
    for (const auto& [name, value] : env->items()) {
      if (value.is_string()) entry.environment[name] = value.get<std::string>();
    }
  }
  return entry;
}

std::string jsonWithEntry(std::string_view text, const VocoraMCPIntegrationConfig& config, const fs::path& file) {
  ordered_json document = parseJsonObject(text, file);
  // The entry exactly as the printed snippet has it.
  document["mcpServers"][kServerName] = ordered_json::parse(config.standardJSON())["mcpServers"][kServerName];
  return writeJson(document, layoutOf(text), file);
}

std::string jsonWithoutEntry(std::string_view text, const fs::path& file) {
  ordered_json document = parseJsonObject(text, file);
  const auto servers = document.find("mcpServers");
  if (servers == document.end() || !servers->contains(kServerName)) return std::string(text);
  servers->erase(kServerName);
  return writeJson(document, layoutOf(text), file);
}

// --- TOML -----------------------------------------------------------------------------------------

toml::table parseToml(std::string_view text, const fs::path& file) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    throw leftUnchanged(file,
                        "is not valid TOML (line " + std::to_string(error.source().begin.line) + ", column " +
                            std::to_string(error.source().begin.column) + ": " + printable(error.description()) + ")",
                        "repair it, or add the entry by hand");
  }
}

// The table path of a line that is a table header ("[a.b]", "[[a.b]]", with quoted keys, blanks or
// a comment), or nullopt. The line is read by the TOML parser itself, so every spelling of a key
// is understood; a line of a multi-line array or value does not parse on its own.
std::optional<std::vector<std::string>> headerPath(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] != '[') return std::nullopt;
  toml::table header;
  try {
    header = toml::parse(line);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  std::vector<std::string> path;
  const toml::table* table = &header;
  while (table != nullptr && table->size() == 1) {
    const auto only = table->begin();
    path.emplace_back(only->first.str());
    table = only->second.as_table();
  }
  if (path.empty()) return std::nullopt;
  return path;
}

bool isOurs(const std::vector<std::string>& path) {
  return path.size() >= 2 && path[0] == "mcp_servers" && path[1] == kServerName;
}

bool isBlankOrComment(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  return start == std::string_view::npos || line[start] == '#';
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// `text` with our tables cut out: each runs from its header to the next header, less the comment
// and blank lines just before that header (they introduce what follows), plus the blank lines just
// after it. Answers whether anything was cut.
std::pair<std::string, bool> withoutOurTables(std::string_view text) {
  const std::vector<std::string_view> lines = linesOf(text);
  std::vector<std::optional<std::vector<std::string>>> headers;
  headers.reserve(lines.size());
  for (const std::string_view line : lines) headers.push_back(headerPath(line));

  std::string kept;
  bool cut = false;
  bool cutToTheEnd = false;
  for (std::size_t i = 0; i < lines.size();) {
    if (!headers[i] || !isOurs(*headers[i])) {
      kept += lines[i++];
      continue;
    }
    std::size_t next = i + 1;
    while (next < lines.size() && !headers[next]) ++next;
    std::size_t end = next;
    while (end > i + 1 && isBlankOrComment(lines[end - 1])) --end;
    while (end < next && isBlank(lines[end])) ++end;
    cut = true;
    cutToTheEnd = end == lines.size();
    i = end;
  }
  if (cutToTheEnd) {
    // The blank line that set our section apart goes with it.
    while (kept.ends_with("\n\n") || kept.ends_with("\n\r\n")) kept.erase(kept.size() - (kept.ends_with("\r\n") ? 2 : 1));
  }
  return {std::move(kept), cut};
}

// `document` without our entry, and without "mcp_servers" when that leaves it empty.
toml::table withoutOurEntry(toml::table document) {
  if (toml::table* servers = document["mcp_servers"].as_table()) {
    servers->erase(kServerName);
    if (servers->empty()) document.erase("mcp_servers");
  }
  return document;
}

bool holdsOurEntry(const toml::table& document) {
  return static_cast<bool>(document["mcp_servers"][kServerName]);
}

std::string tomlEdited(std::string_view text, const VocoraMCPIntegrationConfig* config, const fs::path& file) {
  const toml::table original = parseToml(text, file);
  const auto [rest, cut] = withoutOurTables(text);
  if (!config && !holdsOurEntry(original)) return std::string(text);

  const AccessCommandError unsafe =
      leftUnchanged(file, "could not be edited without changing other settings", "edit the [mcp_servers." + kServerName + "] table by hand");
  toml::table restDocument;
  try {
    restDocument = toml::parse(rest);
  } catch (const toml::parse_error&) {
    throw unsafe;
  }
  if (holdsOurEntry(restDocument)) {
    throw leftUnchanged(file,
                        "defines the " + kServerName + " server other than as its own [mcp_servers." + kServerName +
                            "] table",
                        "remove that definition by hand");
  }

  std::string result = rest;
  if (config != nullptr) {
    const std::string lineEnd = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    if (!result.empty()) {
      if (!result.ends_with('\n')) result += lineEnd;
      if (!result.ends_with("\n\n") && !result.ends_with("\n\r\n")) result += lineEnd;
    }
    for (const char c : config->codexTOML()) {
      if (c == '\n') {
        result += lineEnd;
      } else {
        result += c;
      }
    }
    result += lineEnd;
  }

  // Read back: every other setting as it was, and ours exactly as rendered.
  toml::table edited;
  try {
    edited = toml::parse(result);
  } catch (const toml::parse_error&) {
    throw unsafe;
  }
  if (withoutOurEntry(edited) != withoutOurEntry(original)) throw unsafe;
  if (config != nullptr) {
    const toml::table rendered = toml::parse(config->codexTOML());
    if (*edited["mcp_servers"][kServerName].as_table() != *rendered["mcp_servers"][kServerName].as_table()) throw unsafe;
  } else if (holdsOurEntry(edited)) {
    throw unsafe;
  }
  return result;
}

std::optional<ServerEntry> tomlEntry(std::string_view text, const fs::path& file) {
  const toml::table document = parseToml(text, file);
  const toml::node_view ours = document["mcp_servers"][kServerName];
  if (!ours) return std::nullopt;
  ServerEntry entry;
  entry.command = ours["command"].value_or(std::string());
  if (const toml::array* args = ours["args"].as_array()) {
    for (const toml::node& argument : *args) {
      if (const auto value = argument.value<std::string>()) entry.arguments.push_back(*value);
    }
  }
  if (const toml::table* env = ours["env"].as_table()) {
    for (const auto& [name, value] : *env) {
      if (const auto string = value.value<std::string>()) entry.environment[std::string(name.str())] = *string;
    }
  }
  return entry;
}

}  // namespace

std::optional<ServerEntry> serverEntryIn(ClientFileFormat format, std::string_view text, const fs::path& file) {
  return format == ClientFileFormat::codexTOML ? tomlEntry(text, file) : jsonEntry(text, file);
}

std::string withServerEntry(ClientFileFormat format, std::string_view text, const VocoraMCPIntegrationConfig& config,
                            const fs::path& file) {
  return format == ClientFileFormat::codexTOML ? tomlEdited(text, &config, file) : jsonWithEntry(text, config, file);
}

std::string withoutServerEntry(ClientFileFormat format, std::string_view text, const fs::path& file) {
  return format == ClientFileFormat::codexTOML ? tomlEdited(text, nullptr, file) : jsonWithoutEntry(text, file);
}

}  // namespace vocora::access
