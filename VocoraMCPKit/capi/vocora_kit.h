/* The kit's C interface: what a host application (Swift, Objective-C, Python, Rust, C) calls to
 * switch agent access on or off, issue, list, revoke and discard credentials, render client
 * configuration, name the application-data locations, and show what the agents did.
 *
 * It wraps the kit's C++ classes and is built as its own shared library, libvocora_kit, which
 * exports only the names declared here. C99; usable from C++.
 *
 * Conventions that hold for every function:
 *
 * - Every name starts with vocora_kit_ (VOCORA_KIT_ for constants).
 * - Every function but vocora_kit_free and vocora_kit_version returns a vocora_kit_status:
 *   VOCORA_KIT_OK (0) on success, otherwise the code of the error kind. Decide on the code; the
 *   message is for people and logs.
 * - Their last parameter, error_message, may be NULL. Otherwise the call sets *error_message: NULL
 *   on success, and on failure one English sentence describing the error, in UTF-8, which the
 *   caller owns. It stays NULL only if even that text could not be allocated.
 * - Out-parameters are set only on success (error_message aside) and are then owned by the caller.
 *   Every string, list and struct handed out is released by one call of vocora_kit_free, whatever
 *   it holds; a struct is one block, its strings included.
 * - Texts passed in are NUL-terminated UTF-8. A NULL where a text is required, or a NULL
 *   out-parameter, is VOCORA_KIT_INVALID_ARGUMENT.
 * - Nullability: every pointer in this header is non-null unless marked VOCORA_NULLABLE
 *   (_Nullable for Clang), so Swift sees optionals exactly there. A NULL passed where a pointer
 *   must not be one is still refused with VOCORA_KIT_INVALID_ARGUMENT, never undefined.
 * - access_root names the folder of access.json; NULL means the user's default location (see
 *   vocora_kit_default_paths). Nothing is cached: every call reads access.json afresh, and every
 *   change replaces it whole and atomically (owner-only, never written through a symbolic link),
 *   synced to the drive and its folder, so that once the call returns the change survives a power
 *   cut. A failed call writes nothing.
 * - Lists are returned as JSON text: an array of objects with the keys of the access.json records
 *   except the token hash, newest first, absent optional members left out.
 * - No C++ exception ever leaves a function of this interface.
 * - Every function may be called from several threads at once: within one process, the calls
 *   that read or change access.json take turns. Several processes (the host application, the
 *   vocora-mcp-access command, running servers) may work on the same access root at once: every
 *   change holds a lock on the file .access.lock beside access.json from its read to its
 *   replacement, so changes take turns and none undoes another; readers take no lock and always
 *   see a whole file.
 */
#ifndef VOCORA_KIT_H
#define VOCORA_KIT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VOCORA_KIT_BUILDING) && defined(__GNUC__)
#define VOCORA_KIT_API __attribute__((visibility("default")))
#else
#define VOCORA_KIT_API
#endif

/* Nullability for compilers that know it (Clang); nothing for the others. Between
 * VOCORA_KIT_ASSUME_NONNULL_BEGIN and _END every single-level pointer is non-null unless marked;
 * pointers to pointers carry both levels' marks. */
#if defined(__has_feature)
#if __has_feature(nullability)
#define VOCORA_NULLABLE _Nullable
#define VOCORA_NONNULL _Nonnull
/* The marks are a Clang extension, which -pedantic would otherwise point out in every host. */
#define VOCORA_KIT_ASSUME_NONNULL_BEGIN                                         \
  _Pragma("clang diagnostic push")                                              \
  _Pragma("clang diagnostic ignored \"-Wnullability-extension\"")              \
  _Pragma("clang assume_nonnull begin")
#define VOCORA_KIT_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end") _Pragma("clang diagnostic pop")
#endif
#endif
#ifndef VOCORA_NULLABLE
#define VOCORA_NULLABLE
#define VOCORA_NONNULL
#define VOCORA_KIT_ASSUME_NONNULL_BEGIN
#define VOCORA_KIT_ASSUME_NONNULL_END
#endif

/* The version of this interface, "MAJOR.MINOR.PATCH". A new minor version only adds to the
 * interface; vocora_kit_version() tells which library was actually loaded. */
#define VOCORA_KIT_VERSION "1.0.0"
#define VOCORA_KIT_VERSION_MAJOR 1
#define VOCORA_KIT_VERSION_MINOR 0
#define VOCORA_KIT_VERSION_PATCH 0

VOCORA_KIT_ASSUME_NONNULL_BEGIN

/* One code per error kind. The numbers are stable. */
typedef enum vocora_kit_status {
  VOCORA_KIT_OK = 0,

  /* The access data on disk (the kit's storage errors). */
  VOCORA_KIT_INVALID_PRIVATE_PATH = 1,    /* something other than a real folder or file, such as
                                             a symbolic link, is in the place of access.json or
                                             its folder; nothing was touched */
  VOCORA_KIT_INVALID_ACCESS_STATE = 2,    /* access.json is damaged or breaks a rule; every call
                                             fails until it is repaired or removed */
  VOCORA_KIT_INVALID_TRANSCRIPT_ROOT = 3, /* the transcript folder is not a real folder (no call
                                             of this interface reads it today) */

  /* Refused issuance, revocation or discarding (the kit's authorization errors). */
  VOCORA_KIT_INVALID_CLIENT_NAME = 10,           /* empty or over 100 characters once trimmed,
                                                    or not UTF-8 */
  VOCORA_KIT_INVALID_INTEGRATION_IDENTIFIER = 11, /* not 1 to 50 of a-z, 0-9 and "-" */
  VOCORA_KIT_ACTIVE_INTEGRATION_EXISTS = 12,     /* an active credential has that identifier */
  VOCORA_KIT_ACTIVE_CLIENT_NAME_EXISTS = 13,     /* an active credential has that name, ignoring
                                                    case and accents */
  VOCORA_KIT_AUTHORIZATION_NOT_FOUND = 14,       /* no credential has that client identifier */
  VOCORA_KIT_ENCODING_FAILED = 15,               /* the helper's path is not UTF-8 text, which
                                                    no configuration can carry */
  VOCORA_KIT_RANDOM_GENERATION_FAILED = 16,      /* the secure random source failed */

  /* Access refusals; the message is the refusal's English sentence. */
  VOCORA_KIT_ACCESS_DISABLED = 20,            /* agent access is switched off (or was never on) */
  VOCORA_KIT_INVALID_CREDENTIALS = 21,        /* (verification only; not returned here today) */
  VOCORA_KIT_AUTHORIZATION_UNAVAILABLE = 22,  /* (verification only; not returned here today) */

  /* The platform. */
  VOCORA_KIT_SYSTEM_ERROR = 30,      /* a system call failed; the message names the call and the
                                        system's description of its errno */
  VOCORA_KIT_NO_DATA_DIRECTORY = 31, /* no per-user data folder is known (no usable HOME, or on
                                        Linux XDG_DATA_HOME) */

  /* The C interface itself. */
  VOCORA_KIT_INVALID_ARGUMENT = 40, /* a required pointer is NULL, a client identifier is not a
                                       UUID, a helper location is not a path or file URL, or an
                                       audit window is of another form or empty */
  VOCORA_KIT_OUT_OF_MEMORY = 41,
  VOCORA_KIT_INTERNAL_ERROR = 42    /* anything else the kit did not expect */
} vocora_kit_status;

/* The fixed names of the application-data tree, shared with the host application. */
#define VOCORA_KIT_DIRECTORY_NAME "OlvaneFennicLorrow"
#define VOCORA_KIT_MCP_SERVER_NAME "olvane_fennic_lorrow_history"
#define VOCORA_KIT_MCP_BEGIN_MARKER "# BEGIN OLVANE FENNIC LORROW MANAGED MCP olvane_fennic_lorrow_history"
#define VOCORA_KIT_MCP_END_MARKER "# END OLVANE FENNIC LORROW MANAGED MCP olvane_fennic_lorrow_history"
#define VOCORA_KIT_BACKUP_NAME "olvane-fennic-lorrow-backup"

/* The locations vocora_kit_app_data_path composes; each takes a base folder. All but
 * VOCORA_KIT_LOGS_ROOT take the user's application-support folder; that one takes the user's
 * library folder. */
typedef enum vocora_kit_location {
  VOCORA_KIT_SUPPORT_ROOT = 0,       /* base/OlvaneFennicLorrow */
  VOCORA_KIT_TRANSCRIPT_ROOT = 1,    /* base/OlvaneFennicLorrow/Transcripts/v1 */
  VOCORA_KIT_RECORDING_ROOT = 2,     /* base/OlvaneFennicLorrow/Recordings/v1 */
  VOCORA_KIT_MCP_ACCESS_ROOT = 3,    /* base/OlvaneFennicLorrow/MCP/v1 */
  VOCORA_KIT_PUBLIC_EVENTS_FILE = 4, /* base/OlvaneFennicLorrow/Diagnostics/public-events.json */
  VOCORA_KIT_INSTANCE_LOCK_FILE = 5, /* base/OlvaneFennicLorrow/.app-instance.lock */
  VOCORA_KIT_LOGS_ROOT = 6           /* base/Logs/OlvaneFennicLorrow */
} vocora_kit_location;

/* A freshly issued credential. The token is here and in the configurations only; it is stored
 * nowhere, so show or install it and then release the struct. One block: vocora_kit_free(issued)
 * releases the struct and all its strings. */
typedef struct vocora_kit_issued {
  const char* client_id;              /* the UUID in lower case, as agent clients present it */
  const char* display_name;           /* trimmed, as stored */
  const char* VOCORA_NULLABLE integration_identifier; /* NULL when none was given */
  const char* scope;                  /* "transcripts.read.all" */
  const char* token;                  /* 43 characters of base64url */
  const char* created_at;             /* "yyyy-MM-ddTHH:mm:ss.SSSZ", UTC */
  /* The client configuration for the helper named at issuance; all three NULL when none was. */
  const char* VOCORA_NULLABLE command;       /* the helper's absolute path */
  const char* VOCORA_NULLABLE standard_json; /* an "mcpServers" JSON object, pretty-printed */
  const char* VOCORA_NULLABLE codex_toml;    /* a [mcp_servers.olvane_fennic_lorrow_history]
                                                    section for Codex's config.toml; four lines,
                                                    no final line feed */
} vocora_kit_issued;

/* Releases anything this interface handed out: a string, a JSON list, a vocora_kit_issued.
 * NULL is allowed and does nothing. Never pass memory from anywhere else. */
VOCORA_KIT_API void vocora_kit_free(void* VOCORA_NULLABLE pointer);

/* The version of the loaded library, as VOCORA_KIT_VERSION spells it. A static text: never free
 * it. */
VOCORA_KIT_API const char* vocora_kit_version(void);

/* *transcript_root and *access_root: the user's default folders (on macOS under
 * ~/Library/Application Support, on Linux under $XDG_DATA_HOME or ~/.local/share). Either
 * out-parameter may be NULL if not wanted, not both. Touches nothing on disk. Fails with
 * VOCORA_KIT_NO_DATA_DIRECTORY when no such folder can be named. */
VOCORA_KIT_API vocora_kit_status vocora_kit_default_paths(
    char* VOCORA_NULLABLE* VOCORA_NULLABLE transcript_root,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE access_root, char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* *path: the user's application-support folder, the base of the default paths. */
VOCORA_KIT_API vocora_kit_status vocora_kit_application_support_directory(
    char* VOCORA_NULLABLE* VOCORA_NONNULL path, char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* *path: `location` composed under `base` (used unchanged: nothing is normalised or resolved).
 * Touches nothing on disk. An unknown location is VOCORA_KIT_INVALID_ARGUMENT. */
VOCORA_KIT_API vocora_kit_status vocora_kit_app_data_path(
    vocora_kit_location location, const char* base, char* VOCORA_NULLABLE* VOCORA_NONNULL path,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* *enabled: 1 when agent access is switched on, 0 when it is off or access.json does not exist.
 * A damaged file is an error, never a 0. Writes nothing. */
VOCORA_KIT_API vocora_kit_status vocora_kit_is_enabled(
    const char* VOCORA_NULLABLE access_root, int* enabled,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* Switches agent access on (enabled != 0) or off, leaving every credential as it is. Creates the
 * access root (0700) and access.json (0600) when needed. */
VOCORA_KIT_API vocora_kit_status vocora_kit_set_enabled(
    const char* VOCORA_NULLABLE access_root, int enabled,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* Issues a credential and hands it back with its one-time token in *issued.
 *   display_name: required; trimmed of white space and line breaks at both ends.
 *   integration_identifier: NULL for none; otherwise taken as given.
 *   helper_path: NULL for none; otherwise the VocoraMCP helper the client will start, as a path
 *     (a relative one is taken against the current folder) or a file URL ("file:///…", percent
 *     escapes decoded). Its resolved path's hash is stored with the credential, and *issued
 *     carries the client configuration for it.
 * Fails, writing nothing, with VOCORA_KIT_ACCESS_DISABLED when access is off (issue only after
 * vocora_kit_set_enabled(…, 1)), VOCORA_KIT_INVALID_CLIENT_NAME,
 * VOCORA_KIT_INVALID_INTEGRATION_IDENTIFIER, VOCORA_KIT_ACTIVE_INTEGRATION_EXISTS,
 * VOCORA_KIT_ACTIVE_CLIENT_NAME_EXISTS, VOCORA_KIT_ENCODING_FAILED,
 * VOCORA_KIT_RANDOM_GENERATION_FAILED, VOCORA_KIT_INVALID_ARGUMENT for a helper location that is
 * neither, or the errors of the access data. */
VOCORA_KIT_API vocora_kit_status vocora_kit_issue(
    const char* VOCORA_NULLABLE access_root, const char* display_name,
    const char* VOCORA_NULLABLE integration_identifier, const char* VOCORA_NULLABLE helper_path,
    vocora_kit_issued* VOCORA_NULLABLE* VOCORA_NONNULL issued, char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* Renders the client configuration of an issued credential for the helper at helper_path (a path
 * or file URL, as for vocora_kit_issue) into *standard_json and *codex_toml (either may be NULL if
 * not wanted, not both). client_id must be a UUID (either case); the token is taken as given.
 * Touches nothing on disk and checks neither against access.json. */
VOCORA_KIT_API vocora_kit_status vocora_kit_render_configuration(
    const char* client_id, const char* token, const char* helper_path,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE standard_json, char* VOCORA_NULLABLE* VOCORA_NULLABLE codex_toml,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* *records_json: every credential, active and revoked, newest first (equal creation instants in
 * issuance order), as a JSON array of objects with the members clientId (upper case, as stored),
 * createdAt, displayName, helperExecutablePathHash (when stored), integrationIdentifier (when
 * given), revokedAt (once revoked) and scope. "[]" when there are none. Writes nothing. */
VOCORA_KIT_API vocora_kit_status vocora_kit_list(
    const char* VOCORA_NULLABLE access_root, char* VOCORA_NULLABLE* VOCORA_NONNULL records_json,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* Revokes the credential client_id names (a UUID, either case): agents using it are refused from
 * their next request. Revoking a revoked credential changes nothing. Fails with
 * VOCORA_KIT_AUTHORIZATION_NOT_FOUND for an unknown identifier, VOCORA_KIT_INVALID_ARGUMENT for
 * text that is no UUID, or the errors of the access data. */
VOCORA_KIT_API vocora_kit_status vocora_kit_revoke(
    const char* VOCORA_NULLABLE access_root, const char* client_id,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* Deletes the credential client_id names, active or revoked. Fails as vocora_kit_revoke does. */
VOCORA_KIT_API vocora_kit_status vocora_kit_discard(
    const char* VOCORA_NULLABLE access_root, const char* client_id,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

/* *summary_json: what the agents did in a window of the audit log under access_root, as one JSON
 * object with keys in ascending order:
 *   {"clients":[{"allowed":N,"clientId":"…","denied":N,"displayName":"…","error":N,
 *     "firstAt":"…","lastAt":"…","recordsReturned":N,"recordsSummarised":N,
 *     "searches":[{"calls":N,"firstAt":"…","lastAt":"…","recordsReturned":N,"text":"…"}],"state":"…",
 *     "tools":{"query_transcripts":N,…}}],"from":"…","skippedLines":N,"to":"…","unknownClients":N}
 * One member of "clients" per credential with events in the window, latest activity first:
 * clientId in lower case; displayName from access.json, absent for a credential discarded since;
 * state "active", "revoked" or "discarded"; events by result and by tool (server starts
 * included); recordsReturned the transcript records query_transcripts released, recordsSummarised
 * those list_transcript_apps only counted; searches what its query_transcripts calls searched the
 * transcripts for, one member per text exactly as the agent sent it, first searched first, with its
 * calls (whatever their result) and the records the allowed ones released. unknownClients counts the events of identifiers no
 * credential has (refused starts, for example), skippedLines the damaged lines. Instants are
 * "yyyy-MM-ddTHH:mm:ss.SSSZ", UTC; both ends of the window belong to it.
 *   access_root: may be NULL (the default location).
 *   since: may be NULL, meaning "7d"; otherwise a duration back from now ("36h", "7d", "2w"), a
 *     date ("2025-03-01", from the start of that day in the process's time zone), or an RFC 3339
 *     date and time ("2025-03-01T08:00:00Z").
 *   until: may be NULL, meaning now; otherwise a date (to the end of that local day) or a date and
 *     time.
 *   client_id: may be NULL for every client; otherwise a UUID (either case): that credential only.
 *   summary_json: must not be NULL.
 *   error_message: may be NULL, as for every function.
 * Reads the audit day files read-only, never through a symbolic link, streaming them: a long log
 * costs time; memory grows only with the credentials and the distinct search texts it names.
 * Writes nothing. Unlike the other calls it does not take turns with them: it reads access.json
 * whole, as any reader may, and so never holds up a change.
 * Fails with VOCORA_KIT_INVALID_ARGUMENT for a window or identifier of another form, or a window
 * that ends before it starts; VOCORA_KIT_INVALID_PRIVATE_PATH when a symbolic link or anything but
 * a folder or regular file is in the place of the access root, its audit folder or a day file of
 * the window (the message names it); and the errors of access.json. */
VOCORA_KIT_API vocora_kit_status vocora_kit_audit_summary(
    const char* VOCORA_NULLABLE access_root, const char* VOCORA_NULLABLE since, const char* VOCORA_NULLABLE until,
    const char* VOCORA_NULLABLE client_id, char* VOCORA_NULLABLE* VOCORA_NONNULL summary_json,
    char* VOCORA_NULLABLE* VOCORA_NULLABLE error_message);

VOCORA_KIT_ASSUME_NONNULL_END

#ifdef __cplusplus
}
#endif

#endif /* VOCORA_KIT_H */
