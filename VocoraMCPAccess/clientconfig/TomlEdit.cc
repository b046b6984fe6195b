#include "VocoraMCPAccess/clientconfig/TomlEdit.h"

#include <toml++/toml.h>

#include <vector>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ConfigText.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

const std::string kServerName(AppDataNamespace::mcpServerName);

toml::table parseToml(std::string_view text, const fs::path& file) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    throw fileLeftUnchanged(file,
                            "is not valid TOML (line " + std::to_string(error.source().begin.line) + ", column " +
                                std::to_string(error.source().begin.column) + ": " + printable(error.description()) +
                                ")",
                            "repair it, or add the entry by hand");
  }
}

// `text` as TOML, or nullopt: for text this editor made, whose failure is its own.
std::optional<toml::table> parsedEdit(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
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

bool endsWithBlankLine(std::string_view text) { return text.ends_with("\n\n") || text.ends_with("\n\r\n"); }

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

using Headers = std::vector<std::optional<std::vector<std::string>>>;

// Where the table whose header is line `header` ends: at the next header, less the comment and
// blank lines just before that header (they introduce what follows), plus the blank lines just
// after it.
std::size_t tableEnd(const std::vector<std::string_view>& lines, const Headers& headers, std::size_t header) {
  std::size_t next = header + 1;
  while (next < lines.size() && !headers[next]) ++next;
  std::size_t end = next;
  while (end > header + 1 && isBlankOrComment(lines[end - 1])) --end;
  while (end < next && isBlank(lines[end])) ++end;
  return end;
}

// `text` with our tables cut out; when they ended it, with `separator` cut too when the rest ends
// with it, else every blank line at its end.
std::string withoutOurTables(std::string_view text, const std::optional<std::string>& separator) {
  const std::vector<std::string_view> lines = linesOf(text);
  Headers headers;
  headers.reserve(lines.size());
  for (const std::string_view line : lines) headers.push_back(headerPath(line));

  std::string kept;
  bool cutToTheEnd = false;
  for (std::size_t i = 0; i < lines.size();) {
    if (!headers[i] || !isOurs(*headers[i])) {
      kept += lines[i++];
      continue;
    }
    i = tableEnd(lines, headers, i);
    cutToTheEnd = i == lines.size();
  }
  if (cutToTheEnd) {
    // What set our section apart goes with it.
    if (separator && kept.ends_with(*separator)) {
      kept.erase(kept.size() - separator->size());
    } else {
      while (endsWithBlankLine(kept)) kept.erase(kept.size() - (kept.ends_with("\r\n") ? 2 : 1));
    }
  }
  return kept;
}

// The line ends that end `rest` with a blank line, each `lineEnd`; none after an empty text.
std::string separatorAfter(std::string_view rest, std::string_view lineEnd) {
  std::string separator;
  if (rest.empty()) return separator;
  if (!rest.ends_with('\n')) separator += lineEnd;
  if (!endsWithBlankLine(std::string(rest) + separator)) separator += lineEnd;
  return separator;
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

// Whether `edited` holds every other setting of `original` as it was, and our entry exactly as
// `config` renders it (none without `config`).
bool readsBackAsIntended(const toml::table& edited, const toml::table& original,
                         const VocoraMCPIntegrationConfig* config) {
  if (withoutOurEntry(edited) != withoutOurEntry(original)) return false;
  if (config == nullptr) return !holdsOurEntry(edited);
  const toml::table rendered = toml::parse(config->codexTOML());
  const toml::table* ours = edited["mcp_servers"][kServerName].as_table();
  return ours != nullptr && *ours == *rendered["mcp_servers"][kServerName].as_table();
}

// `text` with our tables removed (`removedSeparator` as withoutOurTables takes it) and, when
// `config` is given, its section appended after a blank line, whose line ends go to `separator`
// when given. Refuses what cannot be edited without loss.
std::string edited(std::string_view text, const VocoraMCPIntegrationConfig* config, const fs::path& file,
                   const std::optional<std::string>& removedSeparator, std::string* separator) {
  const toml::table original = parseToml(text, file);
  if (!config && !holdsOurEntry(original)) return std::string(text);

  const AccessCommandError unsafe = fileLeftUnchanged(file, "could not be edited without changing other settings",
                                                      "edit the [mcp_servers." + kServerName + "] table by hand");
  const std::string rest = withoutOurTables(text, removedSeparator);
  const std::optional<toml::table> restDocument = parsedEdit(rest);
  if (!restDocument) throw unsafe;
  if (holdsOurEntry(*restDocument)) {
    throw fileLeftUnchanged(file,
                            "defines the " + kServerName + " server other than as its own [mcp_servers." + kServerName +
                                "] table",
                            "remove that definition by hand");
  }
  std::string result = rest;
  if (config != nullptr) {
    const std::string_view lineEnd = lineEndOf(text);
    const std::string before = separatorAfter(rest, lineEnd);
    if (separator != nullptr) *separator = before;
    result += before + withLineEnds(config->codexTOML(), lineEnd) + std::string(lineEnd);
  }
  const std::optional<toml::table> parsed = parsedEdit(result);
  if (!parsed || !readsBackAsIntended(*parsed, original, config)) throw unsafe;
  return result;
}

}  // namespace

std::string tomlWithServer(std::string_view text, const VocoraMCPIntegrationConfig& config, const fs::path& file,
                           std::string* separator) {
  return edited(text, &config, file, std::nullopt, separator);
}

std::string tomlWithoutServer(std::string_view text, const fs::path& file,
                              const std::optional<std::string>& separator) {
  return edited(text, nullptr, file, separator, nullptr);
}

std::optional<ServerEntry> tomlServerEntry(std::string_view text, const fs::path& file) {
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

}  // namespace vocora::access
