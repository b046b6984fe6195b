// Whole files read and replaced through the descriptor of their folder: the one way the kit and
// the access command replace a file that must survive a crash whole (access.json, a client's
// configuration file) and read one back.
//
// A replacement writes the new bytes to a hidden temporary file beside the target, created
// exclusively (never an existing file or a link planted there) and owner-only, syncs it, gives it
// the target's mode just before it renames it over the target, and syncs the folder: once the call
// returns, the new bytes last through a power cut, and a reader sees the old file or the new one
// whole, never a mix. Until the rename the target is untouched and the temporary file is removed on
// every failure, one in making it included; a process killed in between leaves it behind,
// owner-only, under a name that temporaryFilePrefix gives, and the next writer of the file removes
// it (removeAbandonedTemporaryFiles). The temporary file is locked (flock) from its creation until
// it has taken the target's place, which tells a file in use from one whose process was killed. On
// a file system that cannot lock (flock answering ENOLCK or EOPNOTSUPP, as network file systems
// without their lock service do) it is written unlocked, all else the same: a sweep there cannot
// lock either and so leaves every such file alone, in use or abandoned.
//
// Every call goes through the kit's file-system seam (FileSystem.h) and works relative to the
// folder's descriptor, so a link swapped in for the folder after it was opened redirects nothing.
// Threads and processes: no state; concurrent replacements of one file are serialised by the
// caller (a lock file, as for access.json) or re-checked before the rename (beforeRename, as for
// the clients' files, which their clients write too); readers need no lock.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace vocora {

// What a name in a folder holds, as one read found it.
struct FileContent {
  enum class Kind {
    missing,       // nothing is there
    regular,       // a regular file: `bytes` and `mode` hold its content and permission bits
    symbolicLink,  // a symbolic link, to anything or nothing; not followed
    other,         // a directory, a FIFO, a device, ...
  };
  Kind kind = Kind::missing;
  std::string bytes;
  mode_t mode = 0;
};

// Reads the whole of `name` in the folder `dirFd` (AT_FDCWD: the current directory), never following
// a symbolic link at its place and never waiting on a FIFO. Throws std::system_error of open, fstat
// or read for any other failure.
FileContent readFileAt(int dirFd, const std::string& name);

// Replaces `name` in the folder open as `dirFd` (a real descriptor, not AT_FDCWD) with `bytes`, with
// permission bits `mode`, as described above. The temporary file's name is temporaryFilePrefix(name)
// and a random suffix. `beforeRename`, when given, runs once the temporary file is complete and
// synced; when it answers false nothing is renamed, the temporary file is removed and the call
// answers false. `afterRename`, when given, runs right after the rename, before the folder is
// synced. Answers true once the folder is synced. Throws std::system_error of the failing call
// (open, flock, fstat, write, fchmod, fsync, rename) with the target untouched; of close, or open or
// fsync of the folder, after the rename, when the new bytes are in place but a power cut may still
// undo them; and whatever the callbacks throw.
bool replaceFileAt(int dirFd, const std::string& name, std::string_view bytes, mode_t mode,
                   const std::function<bool()>& beforeRename = nullptr,
                   const std::function<void()>& afterRename = nullptr);

// What the names of replaceFileAt's temporary files for `name` begin with: "." + name + ".vocora-".
std::string temporaryFilePrefix(std::string_view name);

// Removes the regular files of `dirFd` whose names begin with `prefix` and are longer, and that no
// replacement holds locked: what replacements left behind when their process was killed before the
// rename. A replacement under way, in this process or another, keeps its file, and one that has
// just created its file and loses it here starts over under another name; so this is safe at any
// time. A symbolic link of such a name is removed (never followed); anything else of such a name (a
// directory, a FIFO, a file this user cannot open) stays, and never makes this throw. Throws
// std::system_error of open or fdopendir when the folder cannot be listed.
void removeAbandonedTemporaryFiles(int dirFd, std::string_view prefix);

}  // namespace vocora
