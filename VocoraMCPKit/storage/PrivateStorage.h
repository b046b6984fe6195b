// Owner-only directories and files, written without following symbolic links.
//
// The access-state file and the audit day files hold credential hashes and a record of who read the
// user's transcripts, so they live in directories of mode 0700 as files of mode 0600. These three
// routines are the only way the kit writes them. Each call sets the modes explicitly, whatever the
// process's umask, and refuses to write through a symbolic link or into anything but a regular file.
//
// Threads and processes: the routines hold no state and take no locks; callers serialise their own
// file work (the authorization store and the audit log each use a mutex). Other processes may work
// on the same files at the same time: an appended line goes to the file in one write call with
// O_APPEND, so concurrent appenders never interleave inside a line, and a whole-file replacement is
// a rename of a complete temporary file, so a reader sees the old or the new file, never a mix.
// There is no cross-process locking.
#pragma once

#include <filesystem>
#include <string_view>

namespace vocora {

// Makes sure `path` is a real directory of mode exactly 0700, creating it and any missing parents
// (parents it creates are requested with 0700). Returns nothing; leaves the directory on disk.
// Throws:
//  - std::system_error of mkdir when creation fails (EEXIST when something other than a directory
//    holds the path, ENOTDIR when a parent is not a directory, ...);
//  - std::system_error of lstat when the entry cannot be examined;
//  - VocoraMCPStorageError::invalidPrivatePath when the entry is not a directory or is a symbolic
//    link (also a link to a real directory, whose mode is then left alone);
//  - std::system_error of open, fchmod or close when the mode cannot be set.
void ensurePrivateDirectory(const std::filesystem::path& path);

// Appends `line` (UTF-8, without line end) and one line feed to `file`, creating it with mode 0600
// if needed, after ensurePrivateDirectory(directory). The bytes go out in one write call (more only
// when the system writes fewer), and the file's mode is set to exactly 0600 on every append.
// Throws:
//  - the errors of ensurePrivateDirectory;
//  - std::system_error of open: ELOOP when a symbolic link holds the file's place (nothing is
//    written through it), ENXIO when a FIFO without a reader does;
//  - VocoraMCPStorageError::invalidPrivatePath when the opened file is not a regular file;
//  - std::system_error of write, fchmod or close. Bytes already written stay in the file.
void appendPrivateLine(std::string_view line, const std::filesystem::path& directory,
                       const std::filesystem::path& file);

// Replaces the whole of `file` with `bytes`, after ensurePrivateDirectory(directory): the bytes go
// to a new hidden temporary file beside the target, which is flushed to disk, given mode 0600 and
// renamed over the target. A dangling symbolic link at the target's place is replaced.
// Throws:
//  - the errors of ensurePrivateDirectory;
//  - VocoraMCPStorageError::invalidPrivatePath when something other than a regular file (a
//    directory, a symbolic link to an existing entry, ...) holds the target's place; nothing is
//    written then;
//  - std::system_error of the failing call (mkostemp, write, fchmod, fsync, close, rename) when
//    the replacement fails; the old file is then untouched and the temporary file removed;
//  - VocoraMCPStorageError::invalidPrivatePath when, after the rename, the target's place does not
//    hold a regular file (someone replaced it meanwhile).
void writePrivateFile(std::string_view bytes, const std::filesystem::path& directory,
                      const std::filesystem::path& file);

}  // namespace vocora
