// Every state a crash during an operation could leave on disk, rebuilt from a record of the
// operation's file-system calls.
//
// A CrashRecorder hooks the kit's file-system seam (VocoraMCPKit/common/FileSystem.h) while it
// records and notes each call that changes something under the folders it watches: a file created,
// bytes written, a folder made, an entry renamed or removed, and every sync. After each such call it
// copies the watched trees whole (the tests keep them small), so the record holds every state the
// calls went through and what each write wrote. crashStates() then rebuilds what a crash could
// leave behind, under four models:
//  - kill: the process dies after a call; everything done so far stays;
//  - power cut: the machine stops after a call; a file keeps the bytes it had at its last sync, a
//    folder the entries it had at its last sync; a file or folder never synced since the recording
//    began keeps what it had before (a new one is empty);
//  - power cut, one entry early: the same, plus one change of a folder's entries (a file created, a
//    folder made, a rename, a removal) that was not synced yet and that the disk wrote ahead of the
//    rest;
//  - torn write: the process dies inside a write, after the first half of the bytes it was given.
// Whatever the watched folders held before the recording counts as synced.
//
// For tests only. One recorder records at a time, since the seam takes one hook; calls from other
// threads are seen too, but only one thread may change the watched trees while it records.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VocoraMCPKit/common/FileSystem.h"

namespace vocora::testing {

// What the watched folders hold: every folder and file below them, by path.
struct DiskImage {
  struct Item {
    bool folder = false;
    mode_t mode = 0;
    std::string bytes;  // a file's content
    friend bool operator==(const Item&, const Item&) = default;
  };
  std::map<std::filesystem::path, Item> items;  // a folder sorts before what it holds

  // The content of the file at `path`; nullopt when no file is there.
  std::optional<std::string> file(const std::filesystem::path& path) const;
};

enum class CrashModel : std::uint8_t { kill, powerCut, powerCutEarlyEntry, tornWrite };

// "kill", "power cut", "power cut, one entry early", "torn write".
std::string_view crashModelName(CrashModel model);

struct CrashState {
  CrashModel model;
  // How many recorded calls had completed: the calls before the torn one for a torn write.
  std::size_t callsDone;
  std::string label;  // the model and the calls it involves, for messages
  DiskImage image;
};

class CrashRecorder {
 public:
  // Starts recording the folders `roots`, each with a short name that labels its paths ("data",
  // "home"); copies them first as the state before the operation.
  explicit CrashRecorder(std::vector<std::pair<std::string, std::filesystem::path>> roots);
  ~CrashRecorder();
  CrashRecorder(const CrashRecorder&) = delete;
  CrashRecorder& operator=(const CrashRecorder&) = delete;

  // Notes a point between calls, such as a result being written; answers how many recorded calls
  // precede it.
  std::size_t mark();

  // Ends the recording and removes the hook. Called by the destructor when not called before.
  // Throws std::runtime_error when the recording failed inside the hook (a watched folder gone);
  // crashStates() throws it too.
  void stop();

  // The recorded calls in order, as "mkdir data/OlvaneFennicLorrow", "write data/…/access.json",
  // "rename data/…/.access.json.Ab3xYz -> data/…/access.json", "sync data/…/v1".
  const std::vector<std::string>& calls() const noexcept { return labels_; }

  // The states of every model after every call, in the order of the models above.
  std::vector<CrashState> crashStates() const;

  // The states a power cut leaves at least `callsDone` calls in (by default once the recorded
  // operation has returned): the plain ones and those with one folder entry written early.
  std::vector<CrashState> powerCutsAfter(std::optional<std::size_t> callsDone = std::nullopt) const;

  // What the watched folders held after `callsDone` calls (0: when recording began).
  DiskImage imageAfter(std::size_t callsDone) const;

  // Empties the watched folders and puts `image` in them.
  void restore(const DiskImage& image) const;

 private:
  using Id = std::uint64_t;
  struct Node {
    bool folder = false;
    mode_t mode = 0;
    std::string bytes;
    std::map<std::string, Id> entries;
  };
  using Snapshot = std::map<Id, Node>;
  // The entries one call changed: folder -> name -> what the name holds afterwards (nullopt: none).
  using EntryChanges = std::map<Id, std::map<std::string, std::optional<Id>>>;
  struct Call {
    std::string label;
    std::shared_ptr<const Snapshot> after;
    std::optional<Id> synced;   // a sync: what was synced
    std::optional<Id> written;  // a write: the file written
    EntryChanges changes;
  };
  enum class Pending : std::uint8_t { none, open, write, entries };

  int onCall(fs_seam::Call call, int fd, const char* name);
  void settle();
  std::shared_ptr<const Snapshot> takeSnapshot();
  void snapshotFolder(const std::filesystem::path& path, Id id, Snapshot& snapshot,
                      std::map<std::pair<dev_t, ino_t>, Id>& seen);
  std::optional<Id> idOf(int fd) const;
  std::map<Id, std::filesystem::path> pathsIn(const Snapshot& snapshot) const;
  std::string labelOf(const std::filesystem::path& path) const;
  DiskImage imageOf(const Snapshot& snapshot) const;
  DiskImage durableImage(std::size_t callsDone, const EntryChanges& early) const;
  static EntryChanges entryChanges(const Snapshot& before, const Snapshot& after);
  std::string describe(const EntryChanges& changes, const Snapshot& after) const;

  std::vector<std::pair<std::string, std::filesystem::path>> roots_;
  std::vector<Id> rootIds_;
  std::map<std::pair<dev_t, ino_t>, Id> live_;  // the ids of the last snapshot
  Id nextId_ = 0;
  std::shared_ptr<const Snapshot> initial_;
  std::vector<Call> calls_;
  std::vector<std::string> labels_;
  Pending pending_ = Pending::none;
  std::optional<Id> pendingWrite_;
  std::string failure_;  // what went wrong inside the hook, which must not throw
  std::mutex mutex_;
  std::unique_ptr<fs_seam::ScopedHook> hook_;
};

}  // namespace vocora::testing
