// What `connect` added to each client's file besides our entry (ClientConfigEdit.h, AddedWithEntry:
// a servers' object it created, the blanks of an empty one it filled, the line ends before a
// section it appended), kept so that `disconnect` takes that out with the entry and gives the file
// back as it was. The text alone cannot tell: `"mcpServers": {}` may be the person's own, or what
// is left of the object connect made.
//
// The notes live in the access root beside access.json, in connections.json (owner-only, written
// whole like access.json, PrivateStorage.h), one per client: the file it was taken for and the
// credentials whose entry connect wrote into it since. A note counts only for that file and while
// the entry there names one of those credentials, so a note that a failed or later change left
// behind is never taken for another entry's. The notes are this command's own aid: a notes file
// that cannot be read or decoded counts as holding none, and disconnect then takes out our entry
// alone, as without a note.
//
// ConnectionCommands reads and writes them inside its changes of access.json, under the store's
// lock (VocoraMCPAuthorizationStore.h), so that notes and entries change together. Threads: no
// state; processes: serialised by that lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPAccess/clientconfig/ClientConfigEdit.h"

namespace vocora::access {

struct ConnectionNote {
  std::filesystem::path file;            // the client's file it was taken for
  std::vector<std::string> credentials;  // the client identifiers, lower-case, whose entry it goes with
  AddedWithEntry added;
};

// The note of `client` in `accessRoot` when it was taken for `file` and goes with the entry of
// `credential`; nullopt otherwise, also when there is no notes file or it cannot be read or decoded.
// Never throws for the notes file.
std::optional<AddedWithEntry> connectionNote(const std::filesystem::path& accessRoot, std::string_view client,
                                             const std::filesystem::path& file, std::string_view credential);

// Keeps `note` as the note of `client` in `accessRoot` (which exists), in place of any earlier one,
// and removes what killed writes of the notes file left behind. Throws what
// PrivateDirectory::replaceFile throws; the notes file is then as it was.
void keepConnectionNote(const std::filesystem::path& accessRoot, std::string_view client, const ConnectionNote& note);

}  // namespace vocora::access
