// The credential store: whether agent access is switched on, the issued credentials, and the check
// of a presented client identifier and token against them.
//
// Everything lives in one file, accessRoot/access.json, which the store reads afresh for every
// operation (nothing is cached) and replaces whole and atomically for every change, with the
// owner-only rules of PrivateStorage.h. The host application changes the file through this class;
// every running helper process reads it through this class on each request. No file means the
// default state: access off, no credentials.
//
// Threads and processes: every public operation of one store runs under the store's mutex, so
// operations of one store never interleave; the calling thread waits. Every change, in any process
// and through any store object, also holds an exclusive lock on the owner-only file
// accessRoot/.access.lock from reading the file to renaming its replacement over it, so changes are
// serialised and none undoes another: a change that returned is in the file and stays there until
// a later change alters it. While it holds the lock a change also removes the temporary files that
// a change killed midway left in the access root. Readers (isEnabled, requireAuthorized,
// listAuthorizations) take no lock and always see a complete file, old or new.
//
// Errors: VocoraMCPStorageError (invalidPrivatePath when access.json's place holds anything but a
// regular file, invalidAccessState when the file cannot be decoded or breaks a rule, or a change
// would make it break one), std::system_error of the failing call for file-system failures,
// VocoraMCPAccessDeniedError for refusals, VocoraMCPAuthorizationError for rejected issuance,
// revocation and discarding. A failed operation writes nothing (a refused change on a missing access
// root creates nothing either), and a broken file is never repaired: every operation fails until it
// is fixed or removed.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationRecord.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora {

struct AccessState;

class VocoraMCPAuthorizationStore {
 public:
  // The current instant, in seconds relative to 2001-01-01T00:00:00Z.
  using Clock = std::function<double()>;

  // The system clock as an instant.
  static double systemClock();

  // Touches no file. `clock` dates issuance and revocation; `randomBytes` feeds the tokens.
  explicit VocoraMCPAuthorizationStore(std::filesystem::path accessRoot, Clock clock = systemClock,
                                       RandomBytesSource randomBytes = systemRandomBytes);
  explicit VocoraMCPAuthorizationStore(const VocoraMCPPaths& paths, Clock clock = systemClock,
                                       RandomBytesSource randomBytes = systemRandomBytes);
  VocoraMCPAuthorizationStore(const VocoraMCPAuthorizationStore&) = delete;
  VocoraMCPAuthorizationStore& operator=(const VocoraMCPAuthorizationStore&) = delete;

  const std::filesystem::path& accessRoot() const noexcept { return accessRoot_; }
  const std::filesystem::path& stateFile() const noexcept { return stateFile_; }

  // Whether agent access is switched on; false when there is no file. Throws the storage errors
  // above (a broken file is an error, never a false).
  bool isEnabled() const;

  // Switches agent access on or off, leaving every credential as it is. Writes the file (creating
  // the access root with mode 0700 and the file with 0600 if needed). Throws the storage errors.
  void setEnabled(bool enabled) const;

  // Answers the record of the active credential that `clientId` names when `token` is its token and
  // access is on. Both strings are taken exactly as received (no trimming, no case folding). The
  // first failing check decides:
  //   storage errors of reading the file (not refusals);
  //   access off (or no file)                              -> accessDisabled;
  //   clientId not a canonical UUID                        -> invalidCredentials;
  //   token shorter than 32 or longer than 256 characters  -> invalidCredentials;
  //   no record with that identifier, or it is revoked     -> authorizationUnavailable;
  //   the token's SHA-256 is not the stored hash           -> invalidCredentials.
  // Writes nothing.
  VocoraMCPAuthorizationRecord requireAuthorized(std::string_view clientId, std::string_view token) const;

  // Issues a credential and answers it with its plain token, which is stored only as its hash.
  // The display name is trimmed of white space and line breaks; the integration identifier is taken
  // as given; the helper path, when given, is stored as helperExecutablePathHash. Throws, writing
  // nothing: the storage errors; accessDisabled when access is off or there is no file;
  // invalidClientName for a trimmed name that is empty, longer than 100 characters or not UTF-8;
  // invalidIntegrationIdentifier; activeIntegrationExists when an active credential has the same
  // identifier; activeClientNameExists when an active credential has the same name ignoring case
  // and diacritics; randomGenerationFailed. A failed write never hands out its token.
  VocoraMCPCreatedAuthorization createAuthorization(
      std::string_view displayName, std::optional<std::string> integrationIdentifier,
      std::optional<std::filesystem::path> helperExecutablePath) const;

  // Issues a credential for `integrationIdentifier` in place of the integration's active one: one
  // change of the file revokes that earlier credential (if there is one) and adds the new one, so
  // no reader ever sees both active, or neither. The name and the identifier are checked as by
  // createAuthorization, except that the credential being revoked holds neither of them; the
  // helper path is stored as there. Throws what createAuthorization throws, but never
  // activeIntegrationExists, writing nothing.
  //
  // `install`, when given, is called inside the change, once every rule has passed and before the
  // file is written, with the new credential and the one it revokes: it is where a caller puts the
  // token into a client's configuration, so that the two change under the same lock. Whatever it
  // throws is passed on and nothing is written. When the call throws after `install` returned (the
  // file could not be written), nothing was changed either, and undoing what `install` did is the
  // caller's part. `install` must not call this store.
  using Install = std::function<void(const VocoraMCPReissuedAuthorization&)>;
  VocoraMCPReissuedAuthorization reissueAuthorization(std::string_view displayName, std::string integrationIdentifier,
                                                      std::optional<std::filesystem::path> helperExecutablePath,
                                                      const Install& install = nullptr) const;

  // Every record, active and revoked, newest createdAt first (equal ones in file order). Creates
  // nothing. Throws the storage errors.
  std::vector<VocoraMCPAuthorizationRecord> listAuthorizations() const;

  // Marks the credential revoked at the current instant (never earlier than its createdAt).
  // Revoking a revoked credential changes nothing, the file included. Throws authorizationNotFound
  // for an unknown identifier, and the storage errors.
  void revokeAuthorization(const Uuid& clientId) const;

  // Revokes the active credential of `integrationIdentifier` (the one active when the change runs)
  // at the current instant, and answers its record as it was; nullopt, writing nothing, when the
  // integration has none. Throws the storage errors.
  //
  // `uninstall`, when given, is called inside the change, under the lock, with that record (or
  // nullopt) before anything is written: it is where a caller takes the credential out of a
  // client's configuration, so that the two change under the same lock. Whatever it throws is
  // passed on and nothing is written. When the call throws after `uninstall` returned (the file
  // could not be written), nothing was changed either, and undoing what `uninstall` did is the
  // caller's part. Without an access root there is no credential and no lock to take: `uninstall`
  // is then called with nullopt and without the lock. `uninstall` must not call this store.
  using Uninstall = std::function<void(const std::optional<VocoraMCPAuthorizationRecord>&)>;
  std::optional<VocoraMCPAuthorizationRecord> revokeIntegrationAuthorization(
      std::string_view integrationIdentifier, const Uninstall& uninstall = nullptr) const;

  // Deletes the credential's record, active or revoked. Throws authorizationNotFound for an unknown
  // identifier, and the storage errors.
  void discardAuthorization(const Uuid& clientId) const;

  // The hash stored for a helper executable: sha256Hex of the path made absolute (against the
  // current directory), with "." removed and ".." folded lexically, then resolved by realpath. When
  // the path does not exist, its longest existing ancestor is resolved and the rest appended.
  static std::string helperExecutablePathHash(const std::filesystem::path& path);

 private:
  // Reads the file without a lock.
  AccessState loadState() const;
  // Runs `change` on the current state under the lock, then `underLock`, when given, still under
  // the lock, and writes the state when `change` answered true. Whatever either throws is passed
  // on, and nothing is written then. Without an access root, a change that answers false on the
  // default state takes no lock and creates nothing; `underLock` then runs without the lock.
  void changeState(const std::function<bool(AccessState&)>& change,
                   const std::function<void()>& underLock = nullptr) const;
  // Checks the rules of issuing against `state` and appends the new credential to it. `name` is
  // trimmed already.
  VocoraMCPCreatedAuthorization issueInto(AccessState& state, std::string_view name,
                                          const std::optional<std::string>& integrationIdentifier,
                                          const std::optional<std::string>& helperHash) const;

  std::filesystem::path accessRoot_;
  std::filesystem::path stateFile_;
  Clock clock_;
  RandomBytesSource randomBytes_;
  mutable std::mutex mutex_;
};

}  // namespace vocora
