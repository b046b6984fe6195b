#include "VocoraMCPKit/capi/vocora_kit.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "VocoraMCPKit/audit/VocoraMCPAuditSummary.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "VocoraMCPKit/service/VocoraMCPIntegrationConfig.h"
#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace fs = std::filesystem;
using namespace vocora;

// The header's constants are copies of the kit's names and the project's version; they must never
// drift apart.
static_assert(std::string_view(VOCORA_KIT_VERSION) == VOCORA_KIT_PROJECT_VERSION);
static_assert(AppDataNamespace::directoryName == VOCORA_KIT_DIRECTORY_NAME);
static_assert(AppDataNamespace::mcpServerName == VOCORA_KIT_MCP_SERVER_NAME);
static_assert(AppDataNamespace::mcpBeginMarker == VOCORA_KIT_MCP_BEGIN_MARKER);
static_assert(AppDataNamespace::mcpEndMarker == VOCORA_KIT_MCP_END_MARKER);
static_assert(AppDataNamespace::backupName == VOCORA_KIT_BACKUP_NAME);

namespace {

// An argument the C interface refuses before the kit sees it, with the sentence that says why.
class InvalidArgument : public std::exception {
 public:
  explicit InvalidArgument(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

// A malloc'd copy, so that vocora_kit_free (free) releases it whatever language the caller is in.
OwnedText copyText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return OwnedText(copy);
}

void setMessage(char** error_message, const char* text) noexcept {
  if (error_message == nullptr) return;
  const std::size_t size = std::strlen(text) + 1;
  if (char* copy = static_cast<char*>(std::malloc(size))) {
    std::memcpy(copy, text, size);
    *error_message = copy;
  }
}

vocora_kit_status statusOf(const VocoraMCPStorageError& e) noexcept {
  switch (e.value()) {
    case VocoraMCPStorageError::invalidPrivatePath: return VOCORA_KIT_INVALID_PRIVATE_PATH;
    case VocoraMCPStorageError::invalidAccessState: return VOCORA_KIT_INVALID_ACCESS_STATE;
    case VocoraMCPStorageError::invalidTranscriptRoot: return VOCORA_KIT_INVALID_TRANSCRIPT_ROOT;
  }
  return VOCORA_KIT_INTERNAL_ERROR;
}

vocora_kit_status statusOf(const VocoraMCPAuthorizationError& e) noexcept {
  switch (e.value()) {
    case VocoraMCPAuthorizationError::invalidClientName: return VOCORA_KIT_INVALID_CLIENT_NAME;
    case VocoraMCPAuthorizationError::invalidIntegrationIdentifier: return VOCORA_KIT_INVALID_INTEGRATION_IDENTIFIER;
    case VocoraMCPAuthorizationError::activeIntegrationExists: return VOCORA_KIT_ACTIVE_INTEGRATION_EXISTS;
    case VocoraMCPAuthorizationError::activeClientNameExists: return VOCORA_KIT_ACTIVE_CLIENT_NAME_EXISTS;
    case VocoraMCPAuthorizationError::authorizationNotFound: return VOCORA_KIT_AUTHORIZATION_NOT_FOUND;
    case VocoraMCPAuthorizationError::encodingFailed: return VOCORA_KIT_ENCODING_FAILED;
    case VocoraMCPAuthorizationError::randomGenerationFailed: return VOCORA_KIT_RANDOM_GENERATION_FAILED;
  }
  return VOCORA_KIT_INTERNAL_ERROR;
}

vocora_kit_status statusOf(const VocoraMCPAccessDeniedError& e) noexcept {
  if (e.code() == "access_disabled") return VOCORA_KIT_ACCESS_DISABLED;
  if (e.code() == "invalid_credentials") return VOCORA_KIT_INVALID_CREDENTIALS;
  if (e.code() == "authorization_unavailable") return VOCORA_KIT_AUTHORIZATION_UNAVAILABLE;
  return VOCORA_KIT_INTERNAL_ERROR;
}

// Sets *error_message to the sentence `compose` makes, or to `fallback` when even composing it fails.
template <typename Compose>
void setComposedMessage(char** error_message, Compose&& compose, const char* fallback) noexcept {
  try {
    setMessage(error_message, compose().c_str());
  } catch (...) {
    setMessage(error_message, fallback);
  }
}

// The status and message of the exception being handled. Nothing here can throw: a message that
// cannot be composed gives way to a fixed one.
vocora_kit_status report(char** error_message) noexcept {
  try {
    throw;
  } catch (const InvalidArgument& e) {
    setMessage(error_message, e.what());
    return VOCORA_KIT_INVALID_ARGUMENT;
  } catch (const VocoraMCPAuditWindowError& e) {
    // since and until are arguments of the call.
    setMessage(error_message, e.description());
    return VOCORA_KIT_INVALID_ARGUMENT;
  } catch (const VocoraMCPAccessDeniedError& e) {
    setMessage(error_message, e.message().c_str());
    return statusOf(e);
  } catch (const VocoraMCPAuthorizationError& e) {
    setMessage(error_message, e.description());
    return statusOf(e);
  } catch (const VocoraMCPStorageError& e) {
    setMessage(error_message, e.description());
    return statusOf(e);
  } catch (const VocoraMCPPathsError& e) {
    setMessage(error_message, e.description());
    return VOCORA_KIT_NO_DATA_DIRECTORY;
  } catch (const std::system_error& e) {
    setComposedMessage(error_message, [&] { return systemErrorSentence(e); }, "A system call failed.");
    return VOCORA_KIT_SYSTEM_ERROR;
  } catch (const std::bad_alloc&) {
    setMessage(error_message, "The kit ran out of memory.");
    return VOCORA_KIT_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    setComposedMessage(
        error_message, [&] { return std::string("The kit failed unexpectedly: ") + e.what() + "."; },
        "The kit failed unexpectedly.");
    return VOCORA_KIT_INTERNAL_ERROR;
  } catch (...) {
    setMessage(error_message, "The kit failed unexpectedly.");
    return VOCORA_KIT_INTERNAL_ERROR;
  }
}

// Runs `body` with every exception turned into a status and message.
template <typename Body>
vocora_kit_status guarded(char** error_message, Body&& body) noexcept {
  if (error_message != nullptr) *error_message = nullptr;
  try {
    body();
    return VOCORA_KIT_OK;
  } catch (...) {
    return report(error_message);
  }
}

void require(const void* pointer, const char* name) {
  if (pointer == nullptr) throw InvalidArgument("The argument " + std::string(name) + " must not be NULL.");
}

// For calls with two out-parameters of which the caller may want either.
void requireEither(const void* first, const char* firstName, const void* second, const char* secondName) {
  if (first == nullptr && second == nullptr) {
    throw InvalidArgument("At least one of the arguments " + std::string(firstName) + " and " + secondName +
                          " must not be NULL.");
  }
}

// Held across every operation on access.json. Each call makes its own store, and stores do not
// coordinate with one another, so without it two threads issuing at once would both read the old
// file and the later rename would drop the other's credential, whose token was already handed out.
std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

fs::path accessRootOrDefault(const char* access_root) {
  if (access_root == nullptr) return VocoraMCPPaths::defaults().accessRoot;
  if (*access_root == '\0') {
    throw InvalidArgument("The argument access_root is empty; pass NULL for the default access folder.");
  }
  return fs::path(access_root);
}

Uuid clientIdArgument(const char* client_id) {
  require(client_id, "client_id");
  const std::optional<Uuid> id = Uuid::parse(client_id);
  if (!id) throw InvalidArgument("The argument client_id is not a UUID (8-4-4-4-12 hexadecimal digits).");
  return *id;
}

bool startsWithFileScheme(std::string_view text) {
  if (text.size() < 5) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((text[i] | 0x20) != "file"[i]) return false;
  }
  return text[4] == ':';
}

// The configuration for the helper given as a path or a file URL.
VocoraMCPIntegrationConfig configurationFor(VocoraMCPCreatedAuthorization authorization, const char* helper) {
  if (*helper == '\0') {
    throw InvalidArgument("The argument helper_path is empty; it takes the helper program's path or file URL.");
  }
  if (!startsWithFileScheme(helper)) return VocoraMCPIntegrationConfig(std::move(authorization), fs::path(helper));
  try {
    return VocoraMCPIntegrationConfig::fromFileURL(std::move(authorization), helper);
  } catch (const std::invalid_argument& e) {
    throw InvalidArgument(std::string("The argument helper_path is not usable: ") + e.what() + ".");
  }
}

// One malloc'd block: the struct, then its strings. `texts` are in the order of the struct's
// members; nullopt leaves a member NULL.
vocora_kit_issued* packIssued(const std::vector<std::optional<std::string>>& texts) {
  std::size_t size = sizeof(vocora_kit_issued);
  for (const auto& text : texts) size += text ? text->size() + 1 : 0;
  void* block = std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  auto* issued = static_cast<vocora_kit_issued*>(block);
  const char** members[] = {&issued->client_id, &issued->display_name, &issued->integration_identifier,
                            &issued->scope,     &issued->token,        &issued->created_at,
                            &issued->command,   &issued->standard_json, &issued->codex_toml};
  static_assert(sizeof(members) / sizeof(members[0]) * sizeof(const char*) == sizeof(vocora_kit_issued));
  char* cursor = static_cast<char*>(block) + sizeof(vocora_kit_issued);
  for (std::size_t i = 0; i < std::size(members); ++i) {
    if (i >= texts.size() || !texts[i]) {
      *members[i] = nullptr;
      continue;
    }
    std::memcpy(cursor, texts[i]->data(), texts[i]->size());
    cursor[texts[i]->size()] = '\0';
    *members[i] = cursor;
    cursor += texts[i]->size() + 1;
  }
  return issued;
}

}  // namespace

extern "C" {

void vocora_kit_free(void* pointer) { std::free(pointer); }

const char* vocora_kit_version(void) { return VOCORA_KIT_VERSION; }

vocora_kit_status vocora_kit_default_paths(char** transcript_root, char** access_root, char** error_message) {
  return guarded(error_message, [&] {
    requireEither(transcript_root, "transcript_root", access_root, "access_root");
    const VocoraMCPPaths paths = VocoraMCPPaths::defaults();
    OwnedText transcripts = copyText(paths.transcriptRoot.string());
    OwnedText access = copyText(paths.accessRoot.string());
    if (transcript_root != nullptr) *transcript_root = transcripts.release();
    if (access_root != nullptr) *access_root = access.release();
  });
}

vocora_kit_status vocora_kit_application_support_directory(char** path, char** error_message) {
  return guarded(error_message, [&] {
    require(path, "path");
    *path = copyText(VocoraMCPPaths::applicationSupportDirectory().string()).release();
  });
}

vocora_kit_status vocora_kit_app_data_path(vocora_kit_location location, const char* base, char** path,
                                           char** error_message) {
  return guarded(error_message, [&] {
    require(base, "base");
    require(path, "path");
    // A C caller may pass any number here, which a C++ enumeration cannot hold without undefined
    // behaviour; so it is read as the integer it is.
    static_assert(sizeof(vocora_kit_location) == sizeof(unsigned));
    unsigned raw = 0;
    std::memcpy(&raw, &location, sizeof raw);
    fs::path (*builder)(const fs::path&) = nullptr;
    switch (raw) {
      case VOCORA_KIT_SUPPORT_ROOT: builder = AppDataNamespace::supportRoot; break;
      case VOCORA_KIT_TRANSCRIPT_ROOT: builder = AppDataNamespace::transcriptRoot; break;
      case VOCORA_KIT_RECORDING_ROOT: builder = AppDataNamespace::recordingRoot; break;
      case VOCORA_KIT_MCP_ACCESS_ROOT: builder = AppDataNamespace::mcpAccessRoot; break;
      case VOCORA_KIT_PUBLIC_EVENTS_FILE: builder = AppDataNamespace::publicEventsFile; break;
      case VOCORA_KIT_INSTANCE_LOCK_FILE: builder = AppDataNamespace::instanceLockFile; break;
      case VOCORA_KIT_LOGS_ROOT: builder = AppDataNamespace::logsRoot; break;
    }
    if (builder == nullptr) throw InvalidArgument("The argument location is not one of the vocora_kit_location values.");
    *path = copyText(builder(fs::path(base)).string()).release();
  });
}

vocora_kit_status vocora_kit_is_enabled(const char* access_root, int* enabled, char** error_message) {
  return guarded(error_message, [&] {
    require(enabled, "enabled");
    const VocoraMCPAuthorizationStore store(accessRootOrDefault(access_root));
    const std::lock_guard<std::mutex> lock(storeMutex());
    *enabled = store.isEnabled() ? 1 : 0;
  });
}

vocora_kit_status vocora_kit_set_enabled(const char* access_root, int enabled, char** error_message) {
  return guarded(error_message, [&] {
    const VocoraMCPAuthorizationStore store(accessRootOrDefault(access_root));
    const std::lock_guard<std::mutex> lock(storeMutex());
    store.setEnabled(enabled != 0);
  });
}

vocora_kit_status vocora_kit_issue(const char* access_root, const char* display_name,
                                   const char* integration_identifier, const char* helper_path,
                                   vocora_kit_issued** issued, char** error_message) {
  return guarded(error_message, [&] {
    require(display_name, "display_name");
    require(issued, "issued");
    const VocoraMCPAuthorizationStore store(accessRootOrDefault(access_root));
    const std::lock_guard<std::mutex> lock(storeMutex());

    // Rendering with a stand-in first refuses a helper location that no configuration can carry
    // before a credential is written; it also turns a file URL into the path whose hash is stored.
    std::optional<fs::path> helper;
    if (helper_path != nullptr) {
      VocoraMCPCreatedAuthorization placeholder;
      placeholder.token = "placeholder";
      helper = fs::path(configurationFor(placeholder, helper_path).command());
    }
    std::optional<std::string> integration;
    if (integration_identifier != nullptr) integration = integration_identifier;

    const VocoraMCPCreatedAuthorization created = store.createAuthorization(display_name, integration, helper);
    try {
      std::vector<std::optional<std::string>> texts = {created.clientId.lowerText(), created.displayName,
                                                       created.integrationIdentifier, created.scope,
                                                       created.token, formatTimestamp(created.createdAt)};
      if (helper) {
        const VocoraMCPIntegrationConfig config(created, *helper);
        texts.insert(texts.end(), {config.command(), config.standardJSON(), config.codexTOML()});
      }
      *issued = packIssued(texts);
    } catch (...) {
      // Nobody holds the token, so nobody could ever use the credential: take it back.
      try {
        store.discardAuthorization(created.clientId);
      } catch (...) {
      }
      throw;
    }
  });
}

vocora_kit_status vocora_kit_render_configuration(const char* client_id, const char* token, const char* helper_path,
                                                  char** standard_json, char** codex_toml, char** error_message) {
  return guarded(error_message, [&] {
    VocoraMCPCreatedAuthorization authorization;
    authorization.clientId = clientIdArgument(client_id);
    require(token, "token");
    require(helper_path, "helper_path");
    requireEither(standard_json, "standard_json", codex_toml, "codex_toml");
    authorization.token = token;
    const VocoraMCPIntegrationConfig config = configurationFor(std::move(authorization), helper_path);
    OwnedText json = copyText(config.standardJSON());
    OwnedText toml = copyText(config.codexTOML());
    if (standard_json != nullptr) *standard_json = json.release();
    if (codex_toml != nullptr) *codex_toml = toml.release();
  });
}

vocora_kit_status vocora_kit_list(const char* access_root, char** records_json, char** error_message) {
  return guarded(error_message, [&] {
    require(records_json, "records_json");
    const VocoraMCPAuthorizationStore store(accessRootOrDefault(access_root));
    const std::lock_guard<std::mutex> lock(storeMutex());
    nlohmann::json list = nlohmann::json::array();
    for (const VocoraMCPAuthorizationRecord& r : store.listAuthorizations()) {
      // Every member of the stored record but its token hash, which a host never needs.
      nlohmann::json record = {{"clientId", r.clientId.upperText()},
                               {"createdAt", formatTimestamp(r.createdAt)},
                               {"displayName", r.displayName},
                               {"scope", r.scope}};
      if (r.helperExecutablePathHash) record["helperExecutablePathHash"] = *r.helperExecutablePathHash;
      if (r.integrationIdentifier) record["integrationIdentifier"] = *r.integrationIdentifier;
      if (r.revokedAt) record["revokedAt"] = formatTimestamp(*r.revokedAt);
      list.push_back(std::move(record));
    }
    *records_json = copyText(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).release();
  });
}

vocora_kit_status vocora_kit_revoke(const char* access_root, const char* client_id, char** error_message) {
  return guarded(error_message, [&] {
    const Uuid id = clientIdArgument(client_id);
    const VocoraMCPAuthorizationStore store(accessRootOrDefault(access_root));
    const std::lock_guard<std::mutex> lock(storeMutex());
    store.revokeAuthorization(id);
  });
}

vocora_kit_status vocora_kit_discard(const char* access_root, const char* client_id, char** error_message) {
  return guarded(error_message, [&] {
    const Uuid id = clientIdArgument(client_id);
    const VocoraMCPAuthorizationStore store(accessRootOrDefault(access_root));
    const std::lock_guard<std::mutex> lock(storeMutex());
    store.discardAuthorization(id);
  });
}

vocora_kit_status vocora_kit_audit_summary(const char* access_root, const char* since, const char* until,
                                           const char* client_id, char** summary_json, char** error_message) {
  return guarded(error_message, [&] {
    require(summary_json, "summary_json");
    const fs::path root = accessRootOrDefault(access_root);
    std::optional<Uuid> client;
    if (client_id != nullptr) client = clientIdArgument(client_id);
    const VocoraMCPAuditWindow window =
        VocoraMCPAuditWindow::parse(since ? std::optional<std::string_view>(since) : std::nullopt,
                                    until ? std::optional<std::string_view>(until) : std::nullopt,
                                    VocoraMCPAuthorizationStore::systemClock());
    // No storeMutex: reading access.json needs no turn, and a long log must not hold up a change.
    *summary_json = copyText(auditSummaryJson(summarizeAuditLog(root, window, client))).release();
  });
}

}  // extern "C"
