#include "VocoraMCPAccess/clientconfig/JsonEdit.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPAccess/clientconfig/ConfigText.h"
#include "VocoraMCPAccess/clientconfig/JsonLayout.h"
#include "VocoraMCPAccess/clientconfig/JsonTokenizer.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

JsonDocument readObject(std::string_view text, const fs::path& file) {
  JsonValue root = readJson(text, file);
  if (root.kind != JsonValue::Kind::object) {
    throw fileLeftUnchanged(file, "does not hold a JSON object", "repair it, or move it away to start a new one");
  }
  return JsonDocument(text, std::move(root));
}

// The member `key` of `object`, or nullptr; as const as `object` is.
template <typename Value>
auto* findMember(Value& object, std::string_view key) {
  const auto found = std::find_if(object.members.begin(), object.members.end(),
                                  [&](const JsonMember& member) { return member.key == key; });
  return found == object.members.end() ? nullptr : &*found;
}

// Where the path leads in `doc`: the containers found (the top object first), and the member if
// the whole path is there.
struct Found {
  std::vector<const JsonValue*> containers;
  const JsonMember* member = nullptr;
};

Found find(const JsonDocument& doc, const JsonMemberPath& path, const fs::path& file) {
  Found found;
  found.containers.push_back(&doc.root);
  for (const std::string_view key : path.container) {
    const JsonMember* member = findMember(*found.containers.back(), key);
    if (member == nullptr) return found;
    if (member->value.kind != JsonValue::Kind::object) {
      throw fileLeftUnchanged(file, "has a " + inQuotes(key) + " member that is not an object", "repair it");
    }
    found.containers.push_back(&member->value);
  }
  found.member = findMember(*found.containers.back(), path.name);
  if (found.member != nullptr && found.member->value.kind != JsonValue::Kind::object) {
    throw fileLeftUnchanged(file, "has an entry " + inQuotes(path.name) + " that is not an object", "repair it");
  }
  return found;
}

// --- Splicing ----------------------------------------------------------------------------------

struct Splice {
  std::size_t start;
  std::size_t end;
  std::string text;
};

// `text` with the splices made; splices at the same place go in in the order given.
std::string spliced(std::string_view text, std::vector<Splice> splices) {
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.start < b.start; });
  std::string out;
  std::size_t copied = 0;
  for (const Splice& s : splices) {
    out.append(text.substr(copied, s.start - copied));
    out += s.text;
    copied = s.end;
  }
  out.append(text.substr(copied));
  return out;
}

JsonStyle onOneLine(const JsonDocument& doc, const JsonValue& object) {
  JsonStyle style;
  style.oneLine = true;
  style.spaced = spacedColons(doc, object);
  return style;
}

JsonStyle onLines(const JsonDocument& doc, const JsonValue& object, std::string indent) {
  JsonStyle style;
  style.unit = indentUnit(doc, object);
  style.indent = std::move(indent);
  style.lineEnd = doc.lineEnd;
  return style;
}

// The splice that adds the member `key` to `object`, which has none.
Splice insertionIntoEmpty(const JsonDocument& doc, const JsonValue& object, std::string_view key,
                          const nlohmann::json& value) {
  const std::string_view text = doc.text;
  const std::size_t close = object.end - 1;
  const std::string unit = indentUnit(doc, object);
  if (startsLine(text, close) && doc.multiLine) {
    // Its own line before the closing brace, below whatever comment the object holds.
    const std::string indent = indentationAt(text, close) + unit;
    const std::size_t at = lineStart(text, close);
    return {at, at, indent + memberText(key, value, onLines(doc, object, indent)) + doc.lineEnd};
  }
  if (!doc.multiLine || !isBlank(text.substr(object.start + 1, close - object.start - 1))) {
    return {close, close, memberText(key, value, onOneLine(doc, object))};
  }
  const std::string outer = indentationAt(text, object.start);
  const std::string indent = outer + unit;
  return {object.start + 1, close,
          doc.lineEnd + indent + memberText(key, value, onLines(doc, object, indent)) + doc.lineEnd + outer};
}

// The splices that add the member `key` last in `object`.
std::vector<Splice> insertion(const JsonDocument& doc, const JsonValue& object, std::string_view key,
                              const nlohmann::json& value) {
  if (object.members.empty()) return {insertionIntoEmpty(doc, object, key, value)};
  const std::string_view text = doc.text;
  const JsonMember& last = object.members.back();
  const bool trailingComma = last.comma.has_value();
  const std::size_t lastEnd = trailingComma ? *last.comma + 1 : last.value.end;
  const std::string after = trailingComma ? "," : "";
  std::vector<Splice> splices;
  if (!trailingComma) splices.push_back({last.value.end, last.value.end, ","});
  if (doc.multiLine && startsLine(text, last.keyStart)) {
    // A line of its own after the last member's line, so that a comment ending that line stays
    // with that member.
    const std::string indent = indentationAt(text, last.keyStart);
    const std::size_t lineEnd = lineEndBetween(text, lastEnd, object.end - 1);
    const std::size_t at = lineEnd == std::string_view::npos ? lastEnd : lineEnd;
    // The new line follows a line end like the one that line had, so that taking the member out
    // again, with the line end after it, leaves the same bytes even where the file mixes line ends.
    const std::string_view before = lineEnd == std::string_view::npos ? std::string_view(doc.lineEnd)
                                    : text.substr(at, 2) == "\r\n"      ? "\r\n"
                                                                         : "\n";
    splices.push_back(
        {at, at, std::string(before) + indent + memberText(key, value, onLines(doc, object, indent)) + after});
  } else {
    // The members share a line: ours joins them there.
    const JsonStyle style = onOneLine(doc, object);
    splices.push_back({lastEnd, lastEnd, (style.spaced ? " " : "") + memberText(key, value, style) + after});
  }
  return splices;
}

// The splices that take out the member at `index` of `object` with one separator, and its lines
// when it has lines of its own. An object left with nothing but blanks gets `emptied` between its
// braces.
std::vector<Splice> removal(const JsonDocument& doc, const JsonValue& object, std::size_t index,
                            std::string_view emptied = "") {
  const std::string_view text = doc.text;
  const JsonMember& member = object.members[index];
  const std::size_t close = object.end - 1;
  const std::size_t end = member.comma ? *member.comma + 1 : member.value.end;
  const bool ownLines = startsLine(text, member.keyStart) && endsLine(text, end);
  if (object.members.size() == 1 && isBlank(text.substr(object.start + 1, member.keyStart - object.start - 1)) &&
      isBlank(text.substr(end, close - end))) {
    return {{object.start + 1, close, std::string(emptied)}};
  }
  const Splice own = ownLines ? Splice{lineStart(text, member.keyStart), afterLine(text, end), ""}
                              : Splice{member.keyStart, end, ""};
  if (member.comma || index == 0) {
    if (ownLines) return {own};
    if (index + 1 == object.members.size() && index > 0) {
      // Last with a trailing comma, on a shared line: the blanks before it go, those after stay.
      return {{beforeBlanks(text, member.keyStart, *object.members[index - 1].comma + 1), end, ""}};
    }
    return {{member.keyStart, afterBlanks(text, end, close), ""}};
  }
  // The last member without a trailing comma: the comma before it goes.
  const std::size_t comma = *object.members[index - 1].comma;
  if (!ownLines && isBlank(text.substr(comma + 1, member.keyStart - comma - 1))) return {{comma, end, ""}};
  return {{comma, comma + 1, ""}, own};
}

// --- The read-back -----------------------------------------------------------------------------

// `object`'s new last member.
JsonMember& addedMember(JsonValue& object, std::string_view key, JsonValue value) {
  JsonMember& member = object.members.emplace_back();
  member.key = key;
  member.value = std::move(value);
  return member;
}

// `root` with `value` as the member (nullopt: without it), containers created as needed, in the
// order the text edits give: what is new comes last in its object.
JsonValue expectedRoot(JsonValue root, const JsonMemberPath& path, std::optional<JsonValue> value) {
  JsonValue* container = &root;
  for (const std::string_view key : path.container) {
    JsonMember* member = findMember(*container, key);
    if (member == nullptr && !value) return root;
    if (member == nullptr) {
      JsonValue object;
      object.kind = JsonValue::Kind::object;
      member = &addedMember(*container, key, std::move(object));
    }
    container = &member->value;
  }
  JsonMember* member = findMember(*container, path.name);
  if (!value) {
    if (member != nullptr) container->members.erase(container->members.begin() + (member - container->members.data()));
  } else if (member != nullptr) {
    member->value = std::move(*value);
  } else {
    addedMember(*container, path.name, std::move(*value));
  }
  return root;
}

// `edited`, once it reads back as `original` with the member set to `value` (nullptr: without
// it); otherwise the refusal.
std::string checked(std::string edited, const JsonDocument& original, const JsonMemberPath& path,
                    const nlohmann::json* value, const fs::path& file) {
  const AccessCommandError unsafe =
      fileLeftUnchanged(file, "could not be edited without changing other settings", "add the entry by hand");
  try {
    // The member as the text written for it reads, numbers spelt as nlohmann::json writes them.
    std::optional<JsonValue> member;
    if (value != nullptr) member = readJson(value->dump(), file);
    if (!sameJson(readObject(edited, file).root, expectedRoot(original.root, path, std::move(member)))) throw unsafe;
  } catch (const AccessCommandError&) {
    throw unsafe;
  }
  return edited;
}

// A new file: `newFile`'s members, then the path down to the member.
ordered_json newFileWith(ordered_json newFile, const JsonMemberPath& path, const nlohmann::json& value) {
  ordered_json* container = &newFile;
  for (const std::string_view key : path.container) container = &(*container)[std::string(key)];
  (*container)[std::string(path.name)] = ordered_json::parse(value.dump());
  return newFile;
}

}  // namespace

std::optional<nlohmann::json> jsonMember(std::string_view text, const JsonMemberPath& path, const fs::path& file) {
  if (isBlank(text)) return std::nullopt;
  const JsonDocument doc = readObject(text, file);
  const Found found = find(doc, path, file);
  if (found.member == nullptr) return std::nullopt;
  return asNlohmannJson(found.member->value);
}

std::string jsonWithMember(std::string_view text, const JsonMemberPath& path, const nlohmann::json& value,
                           const ordered_json& newFile, const fs::path& file, JsonAddition* added) {
  if (added != nullptr) *added = {};
  if (isBlank(text)) {
    if (added != nullptr) added->createdObjects = path.container.size();
    return newFileWith(newFile, path, value).dump(2) + "\n";
  }
  const JsonDocument doc = readObject(text, file);
  const Found found = find(doc, path, file);
  if (found.member != nullptr) {
    const JsonMember& member = *found.member;
    const JsonValue& container = *found.containers.back();
    const JsonStyle style = !doc.multiLine || !startsLine(text, member.keyStart)
                                ? onOneLine(doc, container)
                                : onLines(doc, container, indentationAt(text, member.keyStart));
    return checked(spliced(text, {{member.value.start, member.value.end, rendered(value, style)}}), doc, path, &value,
                   file);
  }
  // The rest of the path, nested inside out, goes into the deepest object that is there.
  const std::size_t present = found.containers.size() - 1;
  const JsonValue& deepest = *found.containers.back();
  if (added != nullptr) {
    added->createdObjects = path.container.size() - present;
    if (deepest.members.empty()) {
      added->emptyObject = std::string(text.substr(deepest.start + 1, deepest.end - deepest.start - 2));
    }
  }
  std::string_view key = path.name;
  nlohmann::json inner = value;
  for (std::size_t i = path.container.size(); i > present; --i) {
    inner = nlohmann::json{{std::string(key), inner}};
    key = path.container[i - 1];
  }
  return checked(spliced(text, insertion(doc, deepest, key, inner)), doc, path, &value, file);
}

std::string jsonWithoutMember(std::string_view text, const JsonMemberPath& path, const fs::path& file,
                              const JsonAddition& added) {
  if (isBlank(text)) return std::string(text);
  const JsonDocument doc = readObject(text, file);
  const Found found = find(doc, path, file);
  if (found.member == nullptr) return std::string(text);
  // The member goes with the outermost object created for it that holds nothing else: the level
  // whose object loses a member.
  const std::size_t depth = path.container.size();
  const std::size_t firstCreated = depth - std::min(added.createdObjects, depth);
  std::size_t level = depth;
  while (level > firstCreated && found.containers[level]->members.size() == 1) --level;
  const JsonValue& object = *found.containers[level];
  const std::string_view key = level == depth ? path.name : path.container[level];
  const JsonMember* member = findMember(object, key);
  const auto index = static_cast<std::size_t>(member - object.members.data());
  // The object that was there before the member came, left empty, gets back its blanks.
  const std::string emptied = level == firstCreated && added.emptyObject && isBlank(*added.emptyObject)
                                  ? *added.emptyObject
                                  : std::string();
  const JsonMemberPath removed{path.container.first(level), key};
  return checked(spliced(text, removal(doc, object, index, emptied)), doc, removed, nullptr, file);
}

}  // namespace vocora::access
