// Reading and replacing a client's configuration file on disk.
//
// The file belongs to the person and to their client, which may rewrite it at any time (Claude Code
// does while it runs). The folder is opened once and every step goes through its descriptor; the
// file is never opened through a symbolic link, and is replaced whole: the new bytes go to a
// temporary file beside it, which gets the old file's permission bits (0600 for a new file, since
// it holds a token) and is renamed over it. When the file changed between reading and renaming,
// the edit starts over on the new bytes, so a client's own write is not lost.
//
// Threads: no shared state. Processes: nothing is locked, the clients lock nothing either; a
// reader always sees the old or the new file, never a mix.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vocora::access {

// The whole content of `file`, or nullopt when nothing is there (nor its folder). Creates nothing.
// Throws AccessCommandError when a symbolic link or anything but a regular file is in its place,
// std::system_error of the failing call otherwise.
std::optional<std::string> readClientFile(const std::filesystem::path& file);

// Makes sure the folder of `file` exists, creating it and any missing parents with mode 0700.
// Throws std::system_error of the failing call (ENOTDIR when a parent is a file, ...).
void createClientFolder(const std::filesystem::path& file);

// The new content of a file for its current content (nullopt: no file); nullopt: leave it as it is.
using ClientFileChange = std::function<std::optional<std::string>(const std::optional<std::string>& current)>;

// Reads `file` (as readClientFile) through its folder's descriptor, asks `change` for the new
// content and replaces the file with it: atomically, keeping its permission bits, or with 0600
// when it is new. Starts over, at most three times in all, when the file changed meanwhile.
// Answers whether the file was replaced. Throws what readClientFile and `change` throw,
// AccessCommandError when the file kept changing, and std::system_error of the failing call
// (open, write, fchmod, fsync, close, renameat); then the file is as it was and no temporary file
// is left behind.
bool editClientFile(const std::filesystem::path& file, const ClientFileChange& change);

}  // namespace vocora::access
