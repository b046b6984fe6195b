#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

#include "VocoraMCPKit/authorization/AccessState.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/FileSystem.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/history/TimestampJson.h"
#include "VocoraMCPKit/storage/PrivateStorage.h"

namespace vocora {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDisplayNameLimit = 100;
constexpr std::size_t kTokenMinimum = 32;
constexpr std::size_t kTokenMaximum = 256;

constexpr std::string_view kStateFileName = "access.json";
// Held by every change from reading access.json to renaming its replacement over it.
constexpr std::string_view kLockFileName = ".access.lock";

// The state of the file's bytes, or the default state when there is no file.
AccessState decodeState(const std::optional<std::string>& bytes) {
  if (!bytes) return AccessState{};
  try {
    AccessState state = decodeAccessState(*bytes);
    validateAccessState(state);
    return state;
  } catch (const nlohmann::json::exception&) {
    throw VocoraMCPStorageError(VocoraMCPStorageError::invalidAccessState);
  } catch (const JsonDataCorruptedError&) {
    throw VocoraMCPStorageError(VocoraMCPStorageError::invalidAccessState);
  }
}

VocoraMCPAuthorizationRecord* findRecord(AccessState& state, const Uuid& clientId) {
  for (VocoraMCPAuthorizationRecord& record : state.authorizations) {
    if (record.clientId == clientId) return &record;
  }
  return nullptr;
}

// realpath of the longest existing ancestor, with the components below it appended unchanged.
fs::path resolveExistingPrefix(const fs::path& path) {
  fs::path prefix = path;
  fs::path rest;
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(prefix.c_str(), resolved) != nullptr) {
      return rest.empty() ? fs::path(resolved) : fs::path(resolved) / rest;
    }
    const fs::path parent = prefix.parent_path();
    if (parent == prefix || parent.empty()) return path;
    rest = rest.empty() ? prefix.filename() : prefix.filename() / rest;
    prefix = parent;
  }
}

}  // namespace

double VocoraMCPAuthorizationStore::systemClock() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceEpoch).count() - kReferenceInstantUnixSeconds;
}

VocoraMCPAuthorizationStore::VocoraMCPAuthorizationStore(fs::path accessRoot, Clock clock,
                                                         RandomBytesSource randomBytes)
    : accessRoot_(std::move(accessRoot)),
      stateFile_(accessRoot_ / "access.json"),
      clock_(clock ? std::move(clock) : Clock(systemClock)),
      randomBytes_(randomBytes ? std::move(randomBytes) : RandomBytesSource(systemRandomBytes)) {}

VocoraMCPAuthorizationStore::VocoraMCPAuthorizationStore(const VocoraMCPPaths& paths, Clock clock,
                                                         RandomBytesSource randomBytes)
    : VocoraMCPAuthorizationStore(paths.accessRoot, std::move(clock), std::move(randomBytes)) {}

AccessState VocoraMCPAuthorizationStore::loadState() const { return decodeState(readPrivateFile(stateFile_)); }

void VocoraMCPAuthorizationStore::changeState(const std::function<bool(AccessState&)>& change,
                                              const std::function<void()>& underLock) const {
  // Without an access root there is no file and nothing to lock: a change refused on the default
  // state creates nothing at all. One that goes on creates the root and is decided again under the
  // lock, on whatever another process may have written meanwhile.
  struct stat st;
  if (sys::fstatat(AT_FDCWD, accessRoot_.c_str(), &st, 0) != 0) {
    AccessState fresh;
    if (!change(fresh)) {
      if (underLock) underLock();
      return;
    }
  }
  const PrivateDirectory root = PrivateDirectory::ensure(accessRoot_);
  const FileDescriptor lock = root.lock(kLockFileName);
  // Every writer holds the lock while its temporary file exists, so any found now is a leftover of
  // a change that was killed midway.
  root.removeTemporaryFiles(kStateFileName);
  AccessState state = decodeState(root.readFile(kStateFileName));
  const bool changed = change(state);
  std::string bytes;
  if (changed) {
    validateAccessState(state);
    bytes = encodeAccessState(state);
  }
  if (underLock) underLock();
  if (changed) root.replaceFile(kStateFileName, bytes);
}

bool VocoraMCPAuthorizationStore::isEnabled() const {
  const std::lock_guard lock(mutex_);
  return loadState().enabled;
}

void VocoraMCPAuthorizationStore::setEnabled(bool enabled) const {
  const std::lock_guard lock(mutex_);
  changeState([&](AccessState& state) {
    state.enabled = enabled;
    return true;
  });
}

VocoraMCPAuthorizationRecord VocoraMCPAuthorizationStore::requireAuthorized(std::string_view clientId,
                                                                            std::string_view token) const {
  const std::lock_guard lock(mutex_);
  AccessState state = loadState();
  if (!state.enabled) throw VocoraMCPAccessDeniedError::accessDisabled();
  const std::optional<Uuid> id = Uuid::parse(clientId);
  if (!id) throw VocoraMCPAccessDeniedError::invalidCredentials();
  if (text::graphemeCountAtMost(token, kTokenMinimum - 1) || !text::graphemeCountAtMost(token, kTokenMaximum)) {
    throw VocoraMCPAccessDeniedError::invalidCredentials();
  }
  const VocoraMCPAuthorizationRecord* record = findRecord(state, *id);
  if (record == nullptr || !record->isActive()) throw VocoraMCPAccessDeniedError::authorizationUnavailable();
  if (!constantTimeEquals(sha256Hex(token), record->tokenHash)) {
    throw VocoraMCPAccessDeniedError::invalidCredentials();
  }
  return *record;
}

VocoraMCPCreatedAuthorization VocoraMCPAuthorizationStore::issueInto(
    AccessState& state, std::string_view name, const std::optional<std::string>& integrationIdentifier,
    const std::optional<std::string>& helperHash) const {
  if (!state.enabled) throw VocoraMCPAccessDeniedError::accessDisabled();
  // Text from a C++ caller may be any bytes; a name that is not UTF-8 could not be stored.
  if (name.empty() || !text::isValidUtf8(name) || !text::graphemeCountAtMost(name, kDisplayNameLimit)) {
    throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::invalidClientName);
  }
  if (integrationIdentifier) {
    if (!isValidIntegrationIdentifier(*integrationIdentifier)) {
      throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::invalidIntegrationIdentifier);
    }
    for (const VocoraMCPAuthorizationRecord& record : state.authorizations) {
      if (record.isActive() && record.integrationIdentifier == integrationIdentifier) {
        throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::activeIntegrationExists);
      }
    }
  }
  for (const VocoraMCPAuthorizationRecord& record : state.authorizations) {
    if (record.isActive() && text::equalIgnoringCaseAndDiacritics(record.displayName, name)) {
      throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::activeClientNameExists);
    }
  }

  const Uuid clientId = Uuid::random();
  std::string token = makeToken(randomBytes_);
  const double createdAt = clock_();

  VocoraMCPAuthorizationRecord record;
  record.clientId = clientId;
  record.displayName = std::string(name);
  record.integrationIdentifier = integrationIdentifier;
  record.scope = std::string(kTranscriptsReadAllScope);
  record.tokenHash = sha256Hex(token);
  record.helperExecutablePathHash = helperHash;
  record.createdAt = createdAt;
  state.authorizations.push_back(std::move(record));
  state.enabled = true;
  return VocoraMCPCreatedAuthorization{clientId,
                                       std::string(name),
                                       integrationIdentifier,
                                       std::string(kTranscriptsReadAllScope),
                                       std::move(token),
                                       createdAt};
}

VocoraMCPCreatedAuthorization VocoraMCPAuthorizationStore::createAuthorization(
    std::string_view displayName, std::optional<std::string> integrationIdentifier,
    std::optional<fs::path> helperExecutablePath) const {
  const std::lock_guard lock(mutex_);
  const std::string_view name = text::trimWhitespaceAndNewlines(displayName);
  // Resolved before the lock is taken: the file system's answer does not depend on the state.
  const std::optional<std::string> helperHash =
      helperExecutablePath ? std::optional(helperExecutablePathHash(*helperExecutablePath)) : std::nullopt;
  std::optional<VocoraMCPCreatedAuthorization> created;
  changeState([&](AccessState& state) {
    created = issueInto(state, name, integrationIdentifier, helperHash);
    return true;
  });
  // Handed out only once the file holding its hash is in place.
  return std::move(*created);
}

VocoraMCPReissuedAuthorization VocoraMCPAuthorizationStore::reissueAuthorization(
    std::string_view displayName, std::string integrationIdentifier, std::optional<fs::path> helperExecutablePath,
    const Install& install) const {
  const std::lock_guard lock(mutex_);
  const std::string_view name = text::trimWhitespaceAndNewlines(displayName);
  const std::optional<std::string> helperHash =
      helperExecutablePath ? std::optional(helperExecutablePathHash(*helperExecutablePath)) : std::nullopt;
  std::optional<VocoraMCPReissuedAuthorization> reissued;
  changeState(
      [&](AccessState& state) {
        std::optional<Uuid> revoked;
        // Revoked first, in this copy of the state only, so that the rules of issuing see the
        // integration and the name free. Nothing is written unless everything below passes.
        if (state.enabled && isValidIntegrationIdentifier(integrationIdentifier)) {
          for (VocoraMCPAuthorizationRecord& record : state.authorizations) {
            if (record.isActive() && record.integrationIdentifier == integrationIdentifier) {
              record.revokedAt = std::max(clock_(), record.createdAt);
              revoked = record.clientId;
            }
          }
        }
        reissued = VocoraMCPReissuedAuthorization{issueInto(state, name, integrationIdentifier, helperHash), revoked};
        return true;
      },
      [&] {
        if (install) install(*reissued);
      });
  return std::move(*reissued);
}

std::vector<VocoraMCPAuthorizationRecord> VocoraMCPAuthorizationStore::listAuthorizations() const {
  const std::lock_guard lock(mutex_);
  std::vector<VocoraMCPAuthorizationRecord> records = loadState().authorizations;
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
  return records;
}

void VocoraMCPAuthorizationStore::revokeAuthorization(const Uuid& clientId) const {
  const std::lock_guard lock(mutex_);
  changeState([&](AccessState& state) {
    VocoraMCPAuthorizationRecord* record = findRecord(state, clientId);
    if (record == nullptr) throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::authorizationNotFound);
    if (!record->isActive()) return false;
    record->revokedAt = std::max(clock_(), record->createdAt);
    return true;
  });
}

std::optional<VocoraMCPAuthorizationRecord> VocoraMCPAuthorizationStore::revokeIntegrationAuthorization(
    std::string_view integrationIdentifier, const Uninstall& uninstall) const {
  const std::lock_guard lock(mutex_);
  std::optional<VocoraMCPAuthorizationRecord> revoked;
  changeState(
      [&](AccessState& state) {
        revoked.reset();
        for (VocoraMCPAuthorizationRecord& record : state.authorizations) {
          if (record.isActive() && record.integrationIdentifier == integrationIdentifier) {
            revoked = record;
            record.revokedAt = std::max(clock_(), record.createdAt);
          }
        }
        return revoked.has_value();
      },
      [&] {
        if (uninstall) uninstall(revoked);
      });
  return revoked;
}

void VocoraMCPAuthorizationStore::discardAuthorization(const Uuid& clientId) const {
  const std::lock_guard lock(mutex_);
  changeState([&](AccessState& state) {
    const auto it = std::find_if(state.authorizations.begin(), state.authorizations.end(),
                                 [&](const auto& record) { return record.clientId == clientId; });
    if (it == state.authorizations.end()) {
      throw VocoraMCPAuthorizationError(VocoraMCPAuthorizationError::authorizationNotFound);
    }
    state.authorizations.erase(it);
    return true;
  });
}

std::string VocoraMCPAuthorizationStore::helperExecutablePathHash(const fs::path& path) {
  fs::path absolute = path;
  if (absolute.is_relative()) {
    std::error_code ignored;  // without a current directory the path is hashed as given
    const fs::path current = fs::current_path(ignored);
    if (!current.empty()) absolute = current / path;
  }
  fs::path standardized = absolute.lexically_normal();
  if (!standardized.has_filename() && standardized.has_relative_path()) standardized = standardized.parent_path();
  std::string text = resolveExistingPrefix(standardized).string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return sha256Hex(text);
}

}  // namespace vocora
