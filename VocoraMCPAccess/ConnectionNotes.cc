#include "VocoraMCPAccess/ConnectionNotes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "VocoraMCPKit/storage/PrivateStorage.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kNotesFile = "connections.json";

// The notes file's content; an empty set of notes when there is none or it cannot be read or
// decoded, since a note is only ever an aid.
json readNotes(const fs::path& accessRoot) noexcept {
  try {
    const std::optional<std::string> bytes = readPrivateFile(accessRoot / kNotesFile);
    if (bytes) {
      json notes = json::parse(*bytes);
      if (notes.is_object() && notes.value("schemaVersion", 0) == 1 && notes.contains("clients") &&
          notes["clients"].is_object()) {
        return notes;
      }
    }
  } catch (const std::exception&) {
  }
  return {{"schemaVersion", 1}, {"clients", json::object()}};
}

json encodeNote(const ConnectionNote& note) {
  json encoded = {{"file", note.file.string()}, {"credentials", note.credentials}};
  if (note.added.json.createdObjects > 0) encoded["createdObjects"] = note.added.json.createdObjects;
  if (note.added.json.emptyObject) encoded["emptyObject"] = *note.added.json.emptyObject;
  if (note.added.tomlSeparator) encoded["tomlSeparator"] = *note.added.tomlSeparator;
  return encoded;
}

ConnectionNote decodeNote(const json& encoded) {
  ConnectionNote note;
  note.file = encoded.at("file").get<std::string>();
  note.credentials = encoded.at("credentials").get<std::vector<std::string>>();
  note.added.json.createdObjects = encoded.value("createdObjects", std::size_t{0});
  if (encoded.contains("emptyObject")) note.added.json.emptyObject = encoded["emptyObject"].get<std::string>();
  if (encoded.contains("tomlSeparator")) note.added.tomlSeparator = encoded["tomlSeparator"].get<std::string>();
  return note;
}

}  // namespace

std::optional<AddedWithEntry> connectionNote(const fs::path& accessRoot, std::string_view client, const fs::path& file,
                                             std::string_view credential) {
  const json notes = readNotes(accessRoot);
  try {
    const json& clients = notes.at("clients");
    const auto found = clients.find(std::string(client));
    if (found == clients.end()) return std::nullopt;
    const ConnectionNote note = decodeNote(*found);
    if (note.file != file ||
        std::find(note.credentials.begin(), note.credentials.end(), credential) == note.credentials.end()) {
      return std::nullopt;
    }
    return note.added;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

void keepConnectionNote(const fs::path& accessRoot, std::string_view client, const ConnectionNote& note) {
  json notes = readNotes(accessRoot);
  notes["clients"][std::string(client)] = encodeNote(note);
  const PrivateDirectory root = PrivateDirectory::ensure(accessRoot);
  root.removeTemporaryFiles(kNotesFile);
  // A path that is not UTF-8 is written with U+FFFD in its place: that note then matches no file.
  root.replaceFile(kNotesFile, notes.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace vocora::access
