#include "tests/testing/CrashStates.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vocora::testing {
namespace {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::optional<std::string> DiskImage::file(const fs::path& path) const {
  const auto found = items.find(path);
  if (found == items.end() || found->second.folder) return std::nullopt;
  return found->second.bytes;
}

std::string_view crashModelName(CrashModel model) {
  switch (model) {
    case CrashModel::kill:
      return "kill";
    case CrashModel::powerCut:
      return "power cut";
    case CrashModel::powerCutEarlyEntry:
      return "power cut, one entry early";
    case CrashModel::tornWrite:
      return "torn write";
  }
  return "?";
}

CrashRecorder::CrashRecorder(std::vector<std::pair<std::string, fs::path>> roots) : roots_(std::move(roots)) {
  initial_ = takeSnapshot();
  for (const auto& [name, path] : roots_) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("no folder " + path.string());
    rootIds_.push_back(live_.at({st.st_dev, st.st_ino}));
  }
  hook_ = std::make_unique<fs_seam::ScopedHook>(
      [this](fs_seam::Call call, int fd, const char* name) { return onCall(call, fd, name); });
}

CrashRecorder::~CrashRecorder() {
  try {
    stop();
  } catch (...) {
  }
}

std::size_t CrashRecorder::mark() {
  const std::lock_guard lock(mutex_);
  settle();
  return calls_.size();
}

void CrashRecorder::stop() {
  const std::lock_guard lock(mutex_);
  if (!hook_) return;
  settle();
  hook_.reset();
  if (!failure_.empty()) throw std::runtime_error("recording failed: " + failure_);
}

int CrashRecorder::onCall(fs_seam::Call call, int fd, const char* name) {
  const int savedErrno = errno;
  const std::lock_guard lock(mutex_);
  try {
    // The call before this one has completed: its effect is on disk now.
    settle();
    switch (call) {
      case fs_seam::Call::open: {
        // Only an open of a name that is not there can create a file.
        struct stat st {};
        if (name != nullptr && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
          pending_ = Pending::open;
        }
        break;
      }
      case fs_seam::Call::write:
        if ((pendingWrite_ = idOf(fd))) pending_ = Pending::write;
        break;
      case fs_seam::Call::mkdirat:
      case fs_seam::Call::renameat:
      case fs_seam::Call::unlinkat:
        pending_ = Pending::entries;
        break;
      case fs_seam::Call::fsync:
        if (const std::optional<Id> id = idOf(fd)) {
          const std::shared_ptr<const Snapshot> now = calls_.empty() ? initial_ : calls_.back().after;
          calls_.push_back({"sync " + labelOf(pathsIn(*now).at(*id)), now, id, std::nullopt, {}});
          labels_.push_back(calls_.back().label);
        }
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    if (failure_.empty()) failure_ = e.what();
  }
  errno = savedErrno;
  return 0;
}

void CrashRecorder::settle() {
  if (pending_ == Pending::none) return;
  const Pending pending = std::exchange(pending_, Pending::none);
  const std::shared_ptr<const Snapshot> before = calls_.empty() ? initial_ : calls_.back().after;
  const std::shared_ptr<const Snapshot> after = takeSnapshot();
  if (pending == Pending::write) {
    const Id id = *pendingWrite_;
    const auto was = before->find(id);
    const auto is = after->find(id);
    if (is == after->end() || (was != before->end() && was->second.bytes == is->second.bytes)) return;
    calls_.push_back({"write " + labelOf(pathsIn(*after).at(id)), after, std::nullopt, id, {}});
  } else {
    EntryChanges changes = entryChanges(*before, *after);
    if (changes.empty()) return;  // the call failed, or created nothing
    std::string label = describe(changes, *after);
    calls_.push_back({std::move(label), after, std::nullopt, std::nullopt, std::move(changes)});
  }
  labels_.push_back(calls_.back().label);
}

std::shared_ptr<const CrashRecorder::Snapshot> CrashRecorder::takeSnapshot() {
  auto snapshot = std::make_shared<Snapshot>();
  std::map<std::pair<dev_t, ino_t>, Id> seen;
  for (const auto& [name, path] : roots_) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("no folder " + path.string());
    const auto key = std::pair(st.st_dev, st.st_ino);
    const auto known = live_.find(key);
    const Id id = known != live_.end() ? known->second : nextId_++;
    seen[key] = id;
    snapshotFolder(path, id, *snapshot, seen);
    (*snapshot)[id].mode = st.st_mode & 07777;
  }
  live_ = std::move(seen);
  return snapshot;
}

void CrashRecorder::snapshotFolder(const fs::path& path, Id id, Snapshot& snapshot,
                                   std::map<std::pair<dev_t, ino_t>, Id>& seen) {
  Node folder;
  folder.folder = true;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;  // gone meanwhile
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const auto key = std::pair(st.st_dev, st.st_ino);
    const auto known = live_.find(key);
    const Id child = known != live_.end() ? known->second : nextId_++;
    seen[key] = child;
    folder.entries[entry.path().filename().string()] = child;
    if (S_ISDIR(st.st_mode)) {
      snapshotFolder(entry.path(), child, snapshot, seen);
      snapshot[child].mode = st.st_mode & 07777;
    } else {
      snapshot[child] = Node{false, static_cast<mode_t>(st.st_mode & 07777), readWhole(entry.path()), {}};
    }
  }
  folder.mode = snapshot[id].mode;
  snapshot[id] = std::move(folder);
}

std::optional<CrashRecorder::Id> CrashRecorder::idOf(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto found = live_.find({st.st_dev, st.st_ino});
  if (found == live_.end()) return std::nullopt;
  return found->second;
}

std::map<CrashRecorder::Id, fs::path> CrashRecorder::pathsIn(const Snapshot& snapshot) const {
  std::map<Id, fs::path> paths;
  const auto walk = [&](const auto& self, Id id, const fs::path& path) -> void {
    paths[id] = path;
    const auto node = snapshot.find(id);
    if (node == snapshot.end()) return;
    for (const auto& [name, child] : node->second.entries) self(self, child, path / name);
  };
  for (std::size_t i = 0; i < roots_.size(); ++i) walk(walk, rootIds_.empty() ? 0 : rootIds_[i], roots_[i].second);
  return paths;
}

std::string CrashRecorder::labelOf(const fs::path& path) const {
  for (const auto& [name, root] : roots_) {
    const fs::path relative = path.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") return relative == "." ? name : name + "/" + relative.string();
  }
  return path.string();
}

CrashRecorder::EntryChanges CrashRecorder::entryChanges(const Snapshot& before, const Snapshot& after) {
  EntryChanges changes;
  for (const auto& [id, node] : after) {
    if (!node.folder) continue;
    const auto was = before.find(id);
    const std::map<std::string, Id> none;
    const std::map<std::string, Id>& earlier = was != before.end() ? was->second.entries : none;
    for (const auto& [name, child] : node.entries) {
      const auto old = earlier.find(name);
      if (old == earlier.end() || old->second != child) changes[id][name] = child;
    }
    for (const auto& [name, child] : earlier) {
      if (!node.entries.contains(name)) changes[id][name] = std::nullopt;
    }
  }
  return changes;
}

std::string CrashRecorder::describe(const EntryChanges& changes, const Snapshot& after) const {
  const std::map<Id, fs::path> pathsAfter = pathsIn(after);
  std::vector<std::string> added, removed;
  bool folderAdded = false;
  for (const auto& [folder, names] : changes) {
    const fs::path& where = pathsAfter.at(folder);
    for (const auto& [name, child] : names) {
      if (child) {
        added.push_back(labelOf(where / name));
        folderAdded = after.at(*child).folder;
      } else {
        removed.push_back(labelOf(where / name));
      }
    }
  }
  if (added.size() == 1 && removed.empty()) return (folderAdded ? "mkdir " : "create ") + added[0];
  if (added.empty() && removed.size() == 1) return "unlink " + removed[0];
  if (added.size() == 1 && removed.size() == 1) return "rename " + removed[0] + " -> " + added[0];
  std::string label = "change";
  for (const std::string& path : added) label += " +" + path;
  for (const std::string& path : removed) label += " -" + path;
  return label;
}

DiskImage CrashRecorder::imageOf(const Snapshot& snapshot) const {
  DiskImage image;
  const auto walk = [&](const auto& self, Id id, const fs::path& path) -> void {
    const Node& node = snapshot.at(id);
    for (const auto& [name, child] : node.entries) {
      const Node& entry = snapshot.at(child);
      image.items[path / name] = {entry.folder, entry.mode, entry.bytes};
      if (entry.folder) self(self, child, path / name);
    }
  };
  for (std::size_t i = 0; i < roots_.size(); ++i) walk(walk, rootIds_[i], roots_[i].second);
  return image;
}

DiskImage CrashRecorder::imageAfter(std::size_t callsDone) const {
  return imageOf(callsDone == 0 ? *initial_ : *calls_.at(callsDone - 1).after);
}

DiskImage CrashRecorder::durableImage(std::size_t callsDone, const EntryChanges& early) const {
  // What a power cut leaves of `id`: its state at its last sync, else before the recording, else
  // nothing of its content.
  const auto durable = [&](Id id) -> Node {
    for (std::size_t s = callsDone; s > 0; --s) {
      if (calls_[s - 1].synced == id) return calls_[s - 1].after->at(id);
    }
    if (const auto found = initial_->find(id); found != initial_->end()) return found->second;
    for (std::size_t s = callsDone; s > 0; --s) {
      if (const auto found = calls_[s - 1].after->find(id); found != calls_[s - 1].after->end()) {
        return Node{found->second.folder, found->second.mode, {}, {}};
      }
    }
    throw std::logic_error("a node that never existed");
  };
  DiskImage image;
  const auto walk = [&](const auto& self, Id id, const fs::path& path) -> void {
    std::map<std::string, Id> entries = durable(id).entries;
    if (const auto changed = early.find(id); changed != early.end()) {
      for (const auto& [name, child] : changed->second) {
        if (child) {
          entries[name] = *child;
        } else {
          entries.erase(name);
        }
      }
    }
    for (const auto& [name, child] : entries) {
      const Node entry = durable(child);
      image.items[path / name] = {entry.folder, entry.mode, entry.bytes};
      if (entry.folder) self(self, child, path / name);
    }
  };
  for (std::size_t i = 0; i < roots_.size(); ++i) walk(walk, rootIds_[i], roots_[i].second);
  return image;
}

std::vector<CrashState> CrashRecorder::crashStates() const {
  if (!failure_.empty()) throw std::runtime_error("recording failed: " + failure_);
  std::vector<CrashState> states;
  const std::size_t n = calls_.size();
  const auto after = [&](std::size_t k) { return "after call " + std::to_string(k) + " (" + calls_[k - 1].label + ")"; };
  for (std::size_t k = 1; k <= n; ++k) {
    states.push_back({CrashModel::kill, k, "kill " + after(k), imageAfter(k)});
  }
  for (std::size_t k = 1; k <= n; ++k) {
    states.push_back({CrashModel::powerCut, k, "power cut " + after(k), durableImage(k, {})});
  }
  for (std::size_t k = 1; k <= n; ++k) {
    const DiskImage plain = durableImage(k, {});
    for (std::size_t j = 1; j <= k; ++j) {
      // The part of call j's change that no later sync made durable.
      EntryChanges early;
      for (const auto& [folder, names] : calls_[j - 1].changes) {
        bool synced = false;
        for (std::size_t s = j + 1; s <= k && !synced; ++s) synced = calls_[s - 1].synced == folder;
        if (!synced) early[folder] = names;
      }
      if (early.empty()) continue;
      DiskImage image = durableImage(k, early);
      if (image.items == plain.items) continue;  // the change is not visible: its folder is lost anyway
      states.push_back({CrashModel::powerCutEarlyEntry, k,
                        "power cut " + after(k) + " with call " + std::to_string(j) + " (" + calls_[j - 1].label +
                            ") on disk early",
                        std::move(image)});
    }
  }
  for (std::size_t j = 1; j <= n; ++j) {
    if (!calls_[j - 1].written) continue;
    const Id id = *calls_[j - 1].written;
    const Snapshot& before = j == 1 ? *initial_ : *calls_[j - 2].after;
    const std::string& was = before.contains(id) ? before.at(id).bytes : std::string();
    const std::string& is = calls_[j - 1].after->at(id).bytes;
    if (is.compare(0, was.size(), was) != 0) throw std::logic_error("a write that did not add to its file");
    DiskImage image = imageOf(before);
    image.items[pathsIn(*calls_[j - 1].after).at(id)].bytes = is.substr(0, was.size() + (is.size() - was.size()) / 2);
    states.push_back({CrashModel::tornWrite, j - 1, "torn write in call " + std::to_string(j) + " (" +
                                                       calls_[j - 1].label + ")", std::move(image)});
  }
  return states;
}

std::vector<CrashState> CrashRecorder::powerCutsAfter(std::optional<std::size_t> callsDone) const {
  std::vector<CrashState> states = crashStates();
  std::erase_if(states, [&](const CrashState& state) {
    return state.callsDone < callsDone.value_or(calls_.size()) ||
           (state.model != CrashModel::powerCut && state.model != CrashModel::powerCutEarlyEntry);
  });
  return states;
}

void CrashRecorder::restore(const DiskImage& image) const {
  for (const auto& [name, root] : roots_) {
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  }
  for (const auto& [path, item] : image.items) {
    if (item.folder) {
      fs::create_directory(path);
    } else {
      std::ofstream(path, std::ios::binary) << item.bytes;
    }
  }
  // Modes last, deepest first, so that a folder's own mode never stops what goes into it.
  for (auto it = image.items.rbegin(); it != image.items.rend(); ++it) {
    fs::permissions(it->first, fs::perms(it->second.mode));
  }
}

}  // namespace vocora::testing
