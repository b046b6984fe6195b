/* A host application in C99 against the installed libvocora_kit: every operation of the C
 * interface, every error kind it can be made to report, and the real server started with the
 * credential and configuration it hands out, and the audit summary of what that server did.
 *
 * Usage: host HELPER WORK_DIR, with HOME pointing at an empty folder and XDG_DATA_HOME unset. Prints
 * one line per failed check and exits with status 1 if there was any. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <VocoraMCPKit/capi/vocora_kit.h>

/* Several checks pass NULL where the header says an argument must not be NULL, to see it refused:
 * clang, which reads the header's nullability, would warn of each. */
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wnonnull"
#endif

static int failures = 0;
static const char* helper;
static const char* work;

#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

static void checkText(const char* what, const char* actual, const char* expected, int line) {
  if (actual == NULL || expected == NULL ? actual != expected : strcmp(actual, expected) != 0) {
    fprintf(stderr, "host.c:%d: %s is \"%s\", expected \"%s\"\n", line, what, actual ? actual : "(null)",
            expected ? expected : "(null)");
    ++failures;
  }
}
#define CHECK_TEXT(actual, expected) checkText(#actual, (actual), (expected), __LINE__)

/* Where every call puts its message. checkStatus reads it only once the call has returned. */
static char* message = NULL;

/* Checks a call's status and message, then releases the message. */
static void checkStatus(const char* what, vocora_kit_status status, vocora_kit_status expected,
                        const char* expectedMessage, int line) {
  if (status != expected) {
    fprintf(stderr, "host.c:%d: %s answered %d (%s), expected %d\n", line, what, (int)status,
            message ? message : "no message", (int)expected);
    ++failures;
  } else {
    checkText(what, message, expectedMessage, line);
  }
  vocora_kit_free(message);
  message = NULL;
}

static char* joined(const char* a, const char* b) {
  char* text = malloc(strlen(a) + strlen(b) + 1);
  if (text == NULL) abort();
  strcpy(text, a);
  strcat(text, b);
  return text;
}

static void writeFile(const char* path, const char* content) {
  FILE* file = fopen(path, "w");
  if (file == NULL || fputs(content, file) < 0 || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

static char* readFile(const char* path) {
  FILE* file = fopen(path, "r");
  char* text;
  size_t size = 0;
  if (file == NULL) return NULL;
  text = malloc(65536);
  if (text == NULL) abort();
  size = fread(text, 1, 65535, file);
  text[size] = '\0';
  fclose(file);
  return text;
}

static int exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

/* What one run of the server answered. */
struct Run {
  int exitStatus;
  char out[16384];
  char err[4096];
};

static void readAll(int fd, char* buffer, size_t size) {
  size_t used = 0;
  ssize_t n;
  while (used + 1 < size && (n = read(fd, buffer + used, size - 1 - used)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    used += (size_t)n;
  }
  buffer[used] = '\0';
}

/* Starts `command serve` with the two credentials and HOME in its environment, writes `input` to
 * its standard input, and collects what it wrote and its exit status. */
static void runServer(const char* command, const char* clientId, const char* token, const char* input,
                      struct Run* run) {
  int in[2], out[2], err[2], status = 0;
  pid_t child;
  char* environment[4];
  char* arguments[3];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
  environment[0] = joined("VOCORA_MCP_CLIENT_ID=", clientId);
  environment[1] = joined("VOCORA_MCP_ACCESS_TOKEN=", token);
  environment[2] = joined("HOME=", getenv("HOME"));
  environment[3] = NULL;
  arguments[0] = (char*)command;
  arguments[1] = (char*)"serve";
  arguments[2] = NULL;
  child = fork();
  if (child < 0) abort();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    execve(command, arguments, environment);
    _exit(127);
  }
  close(in[0]), close(out[1]), close(err[1]);
  if (write(in[1], input, strlen(input)) < 0) {
    /* A server that refused its credentials has already left. */
  }
  close(in[1]);
  readAll(out[0], run->out, sizeof run->out);
  readAll(err[0], run->err, sizeof run->err);
  close(out[0]), close(err[0]);
  waitpid(child, &status, 0);
  run->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  free(environment[0]), free(environment[1]), free(environment[2]);
}

static const char kSession[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\"}}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"list_transcript_apps\"}}\n";

/* The server starts with the credential and answers initialize and a tool call. */
static void checkServerAnswers(const char* command, const char* clientId, const char* token, int line) {
  struct Run run;
  runServer(command, clientId, token, kSession, &run);
  if (run.exitStatus != 0 || strstr(run.out, "\"serverInfo\":{\"name\":\"vocora-remote-mic-history\"") == NULL ||
      strstr(run.out, "\"structuredContent\":{\"applications\":[],\"skippedFileCount\":0}") == NULL) {
    fprintf(stderr, "host.c:%d: the server did not answer (status %d)\nout: %s\nerr: %s\n", line, run.exitStatus,
            run.out, run.err);
    ++failures;
  }
}

/* The server refuses to start with the credential, with `sentence` on standard error. */
static void checkServerRefuses(const char* clientId, const char* token, const char* sentence, int line) {
  struct Run run;
  char expected[256];
  runServer(helper, clientId, token, kSession, &run);
  snprintf(expected, sizeof expected, "vocora-mcp: %s\n", sentence);
  if (run.exitStatus != 1 || strcmp(run.err, expected) != 0 || run.out[0] != '\0') {
    fprintf(stderr, "host.c:%d: the server did not refuse (status %d)\nout: %s\nerr: %s\n", line, run.exitStatus,
            run.out, run.err);
    ++failures;
  }
}

static void checkLocations(void) {
  static const struct {
    vocora_kit_location location;
    const char* expected;
  } cases[] = {
      {VOCORA_KIT_SUPPORT_ROOT, "/b/OlvaneFennicLorrow"},
      {VOCORA_KIT_TRANSCRIPT_ROOT, "/b/OlvaneFennicLorrow/Transcripts/v1"},
      {VOCORA_KIT_RECORDING_ROOT, "/b/OlvaneFennicLorrow/Recordings/v1"},
      {VOCORA_KIT_MCP_ACCESS_ROOT, "/b/OlvaneFennicLorrow/MCP/v1"},
      {VOCORA_KIT_PUBLIC_EVENTS_FILE, "/b/OlvaneFennicLorrow/Diagnostics/public-events.json"},
      {VOCORA_KIT_INSTANCE_LOCK_FILE, "/b/OlvaneFennicLorrow/.app-instance.lock"},
      {VOCORA_KIT_LOGS_ROOT, "/b/Logs/OlvaneFennicLorrow"},
  };
  size_t i;
  char *path = NULL, *support = NULL, *transcripts = NULL, *access = NULL, *expected;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    path = NULL;
    checkStatus("vocora_kit_app_data_path", vocora_kit_app_data_path(cases[i].location, "/b", &path, &message),
                 VOCORA_KIT_OK, NULL, __LINE__);
    CHECK_TEXT(path, cases[i].expected);
    vocora_kit_free(path);
  }
  path = NULL;
  checkStatus("unknown location", vocora_kit_app_data_path((vocora_kit_location)99, "/b", &path, &message), 
              VOCORA_KIT_INVALID_ARGUMENT, "The argument location is not one of the vocora_kit_location values.", __LINE__);
  CHECK(path == NULL);
  checkStatus("NULL base", vocora_kit_app_data_path(VOCORA_KIT_SUPPORT_ROOT, NULL, &path, &message), 
              VOCORA_KIT_INVALID_ARGUMENT, "The argument base must not be NULL.", __LINE__);

  /* The defaults are the builders applied to the application-support folder, here under HOME. */
  checkStatus("support", vocora_kit_application_support_directory(&support, &message),  VOCORA_KIT_OK, NULL,
              __LINE__);
  expected = joined(getenv("HOME"), "/.local/share");
  CHECK_TEXT(support, expected);
  free(expected);
  checkStatus("defaults", vocora_kit_default_paths(&transcripts, &access, &message),  VOCORA_KIT_OK, NULL,
              __LINE__);
  expected = joined(support, "/OlvaneFennicLorrow/Transcripts/v1");
  CHECK_TEXT(transcripts, expected);
  free(expected);
  expected = joined(support, "/OlvaneFennicLorrow/MCP/v1");
  CHECK_TEXT(access, expected);
  free(expected);
  vocora_kit_free(support), vocora_kit_free(transcripts), vocora_kit_free(access);
  checkStatus("defaults wanting nothing", vocora_kit_default_paths(NULL, NULL, &message), 
              VOCORA_KIT_INVALID_ARGUMENT, "At least one of the arguments transcript_root and access_root must not be NULL.", __LINE__);
  CHECK_TEXT(VOCORA_KIT_MCP_SERVER_NAME, "olvane_fennic_lorrow_history");
  CHECK_TEXT(VOCORA_KIT_MCP_BEGIN_MARKER, "# BEGIN OLVANE FENNIC LORROW MANAGED MCP olvane_fennic_lorrow_history");
}

/* Without HOME (and XDG_DATA_HOME) no default location exists. */
static void checkNoDataDirectory(void) {
  char* home = joined(getenv("HOME"), "");
  char* access = NULL;
  int enabled = -1;
  const char* expected = "No per-user data folder is known; set XDG_DATA_HOME or HOME to an absolute path.";
  unsetenv("HOME");
  checkStatus("defaults without HOME", vocora_kit_default_paths(NULL, &access, &message), 
              VOCORA_KIT_NO_DATA_DIRECTORY, expected, __LINE__);
  CHECK(access == NULL);
  checkStatus("is_enabled without HOME", vocora_kit_is_enabled(NULL, &enabled, &message), 
              VOCORA_KIT_NO_DATA_DIRECTORY, expected, __LINE__);
  CHECK(enabled == -1);
  /* No message wanted: the call still fails cleanly. */
  CHECK(vocora_kit_set_enabled(NULL, 1, NULL) == VOCORA_KIT_NO_DATA_DIRECTORY);
  setenv("HOME", home, 1);
  free(home);
}

/* Issuing refusals: each writes nothing. */
static void checkRefusedIssues(const char* accessRoot, const char* before) {
  static const struct {
    const char* name;
    const char* integration;
    const char* helperPath;
    vocora_kit_status status;
    const char* message;
  } cases[] = {
      {"CODEX", NULL, NULL, VOCORA_KIT_ACTIVE_CLIENT_NAME_EXISTS, "An active credential with this name exists already (names are compared ignoring case and accents); choose another name or revoke that one first."},
      {"Cod\xC3\xA9x", NULL, NULL, VOCORA_KIT_ACTIVE_CLIENT_NAME_EXISTS, "An active credential with this name exists already (names are compared ignoring case and accents); choose another name or revoke that one first."},
      {"Other", "codex", NULL, VOCORA_KIT_ACTIVE_INTEGRATION_EXISTS, "An active credential for this integration exists already; revoke that one first."},
      {" \n\t ", NULL, NULL, VOCORA_KIT_INVALID_CLIENT_NAME, "A client name needs 1 to 100 characters besides blanks at either end."},
      {"Bad \xFF name", NULL, NULL, VOCORA_KIT_INVALID_CLIENT_NAME, "A client name needs 1 to 100 characters besides blanks at either end."},
      {"Other", "Codex_CLI", NULL, VOCORA_KIT_INVALID_INTEGRATION_IDENTIFIER, "The integration identifier is not valid; use 1 to 50 lower-case letters a-z, digits and hyphens, for example codex."},
      {"Other", "", NULL, VOCORA_KIT_INVALID_INTEGRATION_IDENTIFIER, "The integration identifier is not valid; use 1 to 50 lower-case letters a-z, digits and hyphens, for example codex."},
      {"Other", NULL, "/opt/\xFF/VocoraMCP", VOCORA_KIT_ENCODING_FAILED, "The server program's path or the data folder's path is not UTF-8 text, which a client configuration cannot hold; nothing was issued."},
      {"Other", NULL, "file://elsewhere/VocoraMCP", VOCORA_KIT_INVALID_ARGUMENT,
       "The argument helper_path is not usable: the helper location is not an absolute file URL."},
      {"Other", NULL, "", VOCORA_KIT_INVALID_ARGUMENT, "The argument helper_path is empty; it takes the helper program's path or file URL."},
      {NULL, NULL, NULL, VOCORA_KIT_INVALID_ARGUMENT, "The argument display_name must not be NULL."},
  };
  size_t i;
  char* after;
  char* stateFile = joined(accessRoot, "/access.json");
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    vocora_kit_issued* issued = NULL;
    vocora_kit_status status = vocora_kit_issue(accessRoot, cases[i].name, cases[i].integration,
                                                cases[i].helperPath, &issued, &message);
    if (status != cases[i].status) fprintf(stderr, "refused issue case %u:\n", (unsigned)i);
    checkStatus("vocora_kit_issue", status, cases[i].status, cases[i].message, __LINE__);
    CHECK(issued == NULL);
  }
  checkStatus("issue into NULL", vocora_kit_issue(accessRoot, "Other", NULL, NULL, NULL, &message), 
              VOCORA_KIT_INVALID_ARGUMENT, "The argument issued must not be NULL.", __LINE__);
  after = readFile(stateFile);
  CHECK_TEXT(after, before);
  free(after);
  free(stateFile);
}

/* A damaged access.json, or something else in its place, fails every operation and stays as it
 * is; a folder that cannot be made is a system error. */
static void checkDamagedAccessData(void) {
  static const char kDamaged[] = "{\"schemaVersion\": 1, \"enabled\": tru";
  static const char kUnknownId[] = "00000000-0000-4000-8000-000000000000";
  char* damagedRoot = joined(work, "/damaged");
  char* damagedFile = joined(damagedRoot, "/access.json");
  char* folderRoot = joined(work, "/folder");
  char* folderFile = joined(folderRoot, "/access.json");
  char* plainFile = joined(work, "/plain");
  char* underFile = joined(plainFile, "/MCP/v1");
  char *list = NULL, *after;
  vocora_kit_issued* issued = NULL;
  int enabled = -1;
  size_t i;
  const char* roots[2];
  vocora_kit_status statuses[2] = {VOCORA_KIT_INVALID_ACCESS_STATE, VOCORA_KIT_INVALID_PRIVATE_PATH};
  const char* messages[2] = {"The access file access.json is damaged or of an unknown format, so nothing was changed; repair it, or remove it to start over with access off and no credentials.", "Something other than a plain folder or file, such as a symbolic link, is in the place of the access data, so it was left alone and nothing was changed."};
  roots[0] = damagedRoot;
  roots[1] = folderRoot;

  mkdir(damagedRoot, 0700);
  writeFile(damagedFile, kDamaged);
  mkdir(folderRoot, 0700);
  mkdir(folderFile, 0700);
  for (i = 0; i < 2; ++i) {
    checkStatus("is_enabled", vocora_kit_is_enabled(roots[i], &enabled, &message),  statuses[i], messages[i],
                __LINE__);
    checkStatus("set_enabled", vocora_kit_set_enabled(roots[i], 1, &message),  statuses[i], messages[i],
                __LINE__);
    checkStatus("issue", vocora_kit_issue(roots[i], "Codex", NULL, NULL, &issued, &message),  statuses[i],
                messages[i], __LINE__);
    checkStatus("list", vocora_kit_list(roots[i], &list, &message),  statuses[i], messages[i], __LINE__);
    checkStatus("revoke", vocora_kit_revoke(roots[i], kUnknownId, &message),  statuses[i], messages[i],
                __LINE__);
    checkStatus("discard", vocora_kit_discard(roots[i], kUnknownId, &message),  statuses[i], messages[i],
                __LINE__);
  }
  CHECK(enabled == -1 && issued == NULL && list == NULL);
  after = readFile(damagedFile);
  CHECK_TEXT(after, kDamaged);
  free(after);

  writeFile(plainFile, "");
  checkStatus("set_enabled under a file", vocora_kit_set_enabled(underFile, 1, &message), 
              VOCORA_KIT_SYSTEM_ERROR, "The system call mkdir failed: Not a directory.", __LINE__);
  checkStatus("empty access root", vocora_kit_set_enabled("", 1, &message),  VOCORA_KIT_INVALID_ARGUMENT,
              "The argument access_root is empty; pass NULL for the default access folder.", __LINE__);
  free(damagedRoot), free(damagedFile), free(folderRoot), free(folderFile), free(plainFile), free(underFile);
}

/* The audit summary of the revoked Codex credential: what its servers did, then the refusals. */
static void checkAuditSummary(const char* clientId) {
  char *summary = NULL, *linkedRoot = joined(work, "/linked"), *auditFolder = joined(linkedRoot, "/audit"), *dayFile;
  char fragment[512], today[32], *expectedMessage, *quotedPath;
  time_t now = time(NULL);
  struct tm utc;

  /* Two starts with a listing each, a start refused while access was off and one after revoking. */
  checkStatus("audit summary", vocora_kit_audit_summary(NULL, NULL, NULL, clientId, &summary, &message),
              VOCORA_KIT_OK, NULL, __LINE__);
  snprintf(fragment, sizeof fragment,
           "{\"clients\":[{\"allowed\":4,\"clientId\":\"%s\",\"denied\":2,\"displayName\":\"Codex\","
           "\"error\":0,\"firstAt\":\"",
           clientId);
  CHECK(summary != NULL && strncmp(summary, fragment, strlen(fragment)) == 0);
  CHECK(summary != NULL && strstr(summary, "\",\"recordsReturned\":0,\"recordsSummarised\":0,\"searches\":[],\"state\":\"revoked\","
                                           "\"tools\":{\"list_transcript_apps\":2,\"server_start\":4}}],"
                                           "\"from\":\"") != NULL);
  CHECK(summary != NULL && strstr(summary, "\",\"skippedLines\":0,\"to\":\"") != NULL);
  CHECK(summary != NULL && strcmp(summary + strlen(summary) - strlen("\",\"unknownClients\":0}"),
                                  "\",\"unknownClients\":0}") == 0);
  if (summary != NULL && strncmp(summary, fragment, strlen(fragment)) != 0) fprintf(stderr, "summary: %s\n", summary);
  vocora_kit_free(summary);
  summary = NULL;
  /* Every client: the second credential too. */
  checkStatus("audit summary of all", vocora_kit_audit_summary(NULL, "2w", NULL, NULL, &summary, &message),
              VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(summary != NULL && strstr(summary, "\"displayName\":\"Second\",") != NULL);
  vocora_kit_free(summary);
  summary = NULL;

  checkStatus("audit since yesterday", vocora_kit_audit_summary(NULL, "yesterday", NULL, NULL, &summary, &message),
              VOCORA_KIT_INVALID_ARGUMENT,
              "The start of the window (since) takes a duration such as 7d, 36h or 2w, a date such as 2025-03-01, or a date and time such as 2025-03-01T08:00:00Z.",
              __LINE__);
  checkStatus("audit until yesterday", vocora_kit_audit_summary(NULL, NULL, "yesterday", NULL, &summary, &message),
              VOCORA_KIT_INVALID_ARGUMENT,
              "The end of the window (until) takes a date such as 2025-03-07 or a date and time such as "
              "2025-03-07T18:00:00Z.",
              __LINE__);
  checkStatus("audit until 2000", vocora_kit_audit_summary(NULL, NULL, "2000-01-01", NULL, &summary, &message),
              VOCORA_KIT_INVALID_ARGUMENT, "The window is empty: its start (since) lies after its end (until).", __LINE__);
  checkStatus("audit of no UUID", vocora_kit_audit_summary(NULL, NULL, NULL, "codex", &summary, &message),
              VOCORA_KIT_INVALID_ARGUMENT, "The argument client_id is not a UUID (8-4-4-4-12 hexadecimal digits).", __LINE__);
  checkStatus("audit into NULL", vocora_kit_audit_summary(NULL, NULL, NULL, NULL, NULL, &message),
              VOCORA_KIT_INVALID_ARGUMENT, "The argument summary_json must not be NULL.", __LINE__);
  CHECK(summary == NULL);

  /* Today's day file is a symbolic link: refused, not followed. */
  gmtime_r(&now, &utc);
  strftime(today, sizeof today, "/%Y-%m-%d.ndjson", &utc);
  dayFile = joined(auditFolder, today);
  mkdir(linkedRoot, 0700);
  mkdir(auditFolder, 0700);
  if (symlink("/etc/hostname", dayFile) != 0) abort();
  quotedPath = joined("Something other than a plain folder or file, such as a symbolic link, is at \"", dayFile);
  expectedMessage = joined(quotedPath, "\", so the audit log was not read; move it away and try again.");
  free(quotedPath);
  checkStatus("audit through a link", vocora_kit_audit_summary(linkedRoot, NULL, NULL, NULL, &summary, &message),
              VOCORA_KIT_INVALID_PRIVATE_PATH, expectedMessage, __LINE__);
  CHECK(summary == NULL);
  free(linkedRoot), free(auditFolder), free(dayFile), free(expectedMessage);
}

/* Several threads issue at once: every credential handed out is in the file afterwards. */
enum { kThreads = 6, kIssuesPerThread = 5 };

struct IssuingThread {
  int index;
  const char* accessRoot;
  int issued;
};

static void* issueSeveral(void* argument) {
  struct IssuingThread* self = argument;
  int i;
  for (i = 0; i < kIssuesPerThread; ++i) {
    char name[32];
    vocora_kit_issued* issued = NULL;
    snprintf(name, sizeof name, "Thread %d client %d", self->index, i);
    if (vocora_kit_issue(self->accessRoot, name, NULL, NULL, &issued, NULL) == VOCORA_KIT_OK) ++self->issued;
    vocora_kit_free(issued);
  }
  return NULL;
}

static void checkConcurrentIssues(void) {
  char* root = joined(work, "/threads");
  pthread_t threads[kThreads];
  struct IssuingThread state[kThreads];
  char *list = NULL, *p;
  int i, issued = 0, listed = 0;
  checkStatus("switch on", vocora_kit_set_enabled(root, 1, &message), VOCORA_KIT_OK, NULL, __LINE__);
  for (i = 0; i < kThreads; ++i) {
    state[i].index = i;
    state[i].accessRoot = root;
    state[i].issued = 0;
    if (pthread_create(&threads[i], NULL, issueSeveral, &state[i]) != 0) abort();
  }
  for (i = 0; i < kThreads; ++i) {
    pthread_join(threads[i], NULL);
    issued += state[i].issued;
  }
  checkStatus("list", vocora_kit_list(root, &list, &message), VOCORA_KIT_OK, NULL, __LINE__);
  for (p = list; p != NULL && (p = strstr(p, "\"clientId\"")) != NULL; ++p) ++listed;
  CHECK(issued == kThreads * kIssuesPerThread);
  CHECK(listed == issued);
  vocora_kit_free(list);
  free(root);
}

/* The loaded library is the one this header describes. */
static void checkVersion(void) {
  CHECK_TEXT(vocora_kit_version(), VOCORA_KIT_VERSION);
  CHECK(VOCORA_KIT_VERSION_MAJOR == 1);
}

int main(int argc, char** argv) {
  char *access = NULL, *stateFile, *list = NULL, *state = NULL, *expected, *json = NULL,
       *toml = NULL;
  vocora_kit_issued *codex = NULL, *second = NULL;
  int enabled = -1;
  char upperId[37];
  size_t i;
  if (argc != 3) {
    fprintf(stderr, "usage: host HELPER WORK_DIR\n");
    return 2;
  }
  helper = argv[1];
  work = argv[2];
  vocora_kit_free(NULL);

  checkVersion();
  checkLocations();
  checkNoDataDirectory();

  /* Access starts off: nothing can be issued, and nothing is written. */
  checkStatus("defaults", vocora_kit_default_paths(NULL, &access, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  stateFile = joined(access, "/access.json");
  checkStatus("is_enabled", vocora_kit_is_enabled(NULL, &enabled, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(enabled == 0);
  checkStatus("issue while off", vocora_kit_issue(NULL, "Codex", "codex", helper, &codex, &message), 
              VOCORA_KIT_ACCESS_DISABLED, "Local Agent access is disabled.", __LINE__);
  CHECK(codex == NULL && !exists(stateFile));
  checkStatus("list without a file", vocora_kit_list(NULL, &list, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  CHECK_TEXT(list, "[]");
  vocora_kit_free(list);

  checkStatus("switch on", vocora_kit_set_enabled(NULL, 1, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  checkStatus("is_enabled", vocora_kit_is_enabled(NULL, &enabled, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(enabled == 1);

  /* Issue with a helper: the token and both configurations start the real server. */
  checkStatus("issue", vocora_kit_issue(NULL, "  Codex \n", "codex", helper, &codex, &message), 
              VOCORA_KIT_OK, NULL, __LINE__);
  if (codex == NULL) {
    fprintf(stderr, "nothing issued; giving up\n");
    return 1;
  }
  CHECK_TEXT(codex->display_name, "Codex");
  CHECK_TEXT(codex->integration_identifier, "codex");
  CHECK_TEXT(codex->scope, "transcripts.read.all");
  CHECK(strlen(codex->client_id) == 36 && strlen(codex->token) == 43 && strcspn(codex->token, "+/=") == 43);
  CHECK(strlen(codex->created_at) == 24 && codex->created_at[23] == 'Z');
  CHECK_TEXT(codex->command, helper);
  {
    char line[512];
    snprintf(line, sizeof line,
             "[mcp_servers.olvane_fennic_lorrow_history]\ncommand = \"%s\"\nargs = [\"serve\"]\n"
             "env = { VOCORA_MCP_CLIENT_ID = \"%s\", VOCORA_MCP_ACCESS_TOKEN = \"%s\" }",
             helper, codex->client_id, codex->token);
    CHECK_TEXT(codex->codex_toml, line);
    snprintf(line, sizeof line, "\"VOCORA_MCP_ACCESS_TOKEN\": \"%s\",\n", codex->token);
    CHECK(strstr(codex->standard_json, line) != NULL);
    snprintf(line, sizeof line, "\"VOCORA_MCP_CLIENT_ID\": \"%s\"\n", codex->client_id);
    CHECK(strstr(codex->standard_json, line) != NULL);
    snprintf(line, sizeof line, "\"command\": \"%s\",\n", helper);
    CHECK(strstr(codex->standard_json, line) != NULL);
    CHECK(strstr(codex->standard_json, "\"mcpServers\": {\n") != NULL);
    CHECK(strstr(codex->standard_json, "\"olvane_fennic_lorrow_history\": {\n") != NULL);
  }
  checkServerAnswers(codex->command, codex->client_id, codex->token, __LINE__);

  /* Rendering again for the same helper gives the same texts; a file URL is decoded. */
  checkStatus("render", vocora_kit_render_configuration(codex->client_id, codex->token, helper, &json, &toml, &message),
               VOCORA_KIT_OK, NULL, __LINE__);
  CHECK_TEXT(json, codex->standard_json);
  CHECK_TEXT(toml, codex->codex_toml);
  vocora_kit_free(json), vocora_kit_free(toml);
  toml = NULL;
  checkStatus("render from a URL",
              vocora_kit_render_configuration(codex->client_id, codex->token, "file:///opt/Vocora%20MCP/VocoraMCP",
                                              NULL, &toml, &message),
               VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(toml != NULL && strstr(toml, "\ncommand = \"/opt/Vocora MCP/VocoraMCP\"\n") != NULL);
  vocora_kit_free(toml);
  checkStatus("render into nothing",
              vocora_kit_render_configuration(codex->client_id, codex->token, helper, NULL, NULL, &message),
              VOCORA_KIT_INVALID_ARGUMENT,
              "At least one of the arguments standard_json and codex_toml must not be NULL.", __LINE__);
  checkStatus("render for no UUID", vocora_kit_render_configuration("codex", "t", helper, &json, NULL, &message),
               VOCORA_KIT_INVALID_ARGUMENT, "The argument client_id is not a UUID (8-4-4-4-12 hexadecimal digits).",
              __LINE__);

  state = readFile(stateFile);
  checkRefusedIssues(access, state);
  free(state);

  /* A second credential without a helper carries no configuration, and lists first. */
  checkStatus("issue without helper", vocora_kit_issue(NULL, "Second", NULL, NULL, &second, &message), 
              VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(second != NULL && second->command == NULL && second->standard_json == NULL && second->codex_toml == NULL &&
        second->integration_identifier == NULL);
  checkServerAnswers(helper, second->client_id, second->token, __LINE__);

  for (i = 0; i < 36; ++i) {
    const char c = codex->client_id[i];
    upperId[i] = (char)(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  upperId[36] = '\0';
  checkStatus("list", vocora_kit_list(NULL, &list, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(list != NULL && strstr(list, "tokenHash") == NULL);
  CHECK(list != NULL && strstr(list, "\"displayName\":\"Second\"") < strstr(list, "\"displayName\":\"Codex\""));
  {
    char record[512];
    snprintf(record, sizeof record,
             "{\"clientId\":\"%s\",\"createdAt\":\"%s\",\"displayName\":\"Codex\",\"helperExecutablePathHash\":\"",
             upperId, codex->created_at);
    CHECK(list != NULL && strstr(list, record) != NULL);
    CHECK(list != NULL && strstr(list, "\"integrationIdentifier\":\"codex\",\"scope\":\"transcripts.read.all\"}]") != NULL);
  }
  vocora_kit_free(list);

  /* Switching off refuses the server and keeps the credential; switching on brings it back. */
  checkStatus("switch off", vocora_kit_set_enabled(NULL, 0, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  checkServerRefuses(codex->client_id, codex->token, "Local Agent access is disabled.", __LINE__);
  checkStatus("switch on", vocora_kit_set_enabled(NULL, 1, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  checkServerAnswers(helper, codex->client_id, codex->token, __LINE__);

  /* Revoking refuses the server at its start; revoking twice changes nothing. */
  checkStatus("revoke", vocora_kit_revoke(NULL, upperId, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  checkServerRefuses(codex->client_id, codex->token, "Authorization is unavailable.", __LINE__);
  state = readFile(stateFile);
  checkStatus("revoke again", vocora_kit_revoke(NULL, codex->client_id, &message),  VOCORA_KIT_OK, NULL,
              __LINE__);
  expected = readFile(stateFile);
  CHECK_TEXT(expected, state);
  free(state), free(expected);
  checkStatus("list", vocora_kit_list(NULL, &list, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(list != NULL && strstr(list, "\"revokedAt\":\"") != NULL);
  vocora_kit_free(list);
  checkAuditSummary(codex->client_id);

  /* The revoked name may be issued again. */
  {
    vocora_kit_issued* again = NULL;
    checkStatus("issue the name again", vocora_kit_issue(NULL, "codex", "codex", NULL, &again, &message), 
                VOCORA_KIT_OK, NULL, __LINE__);
    if (again != NULL) {
      checkStatus("discard", vocora_kit_discard(NULL, again->client_id, &message),  VOCORA_KIT_OK, NULL,
                  __LINE__);
    }
    vocora_kit_free(again);
  }

  /* Discarding removes the record; unknown and malformed identifiers are refused. */
  checkStatus("discard", vocora_kit_discard(NULL, codex->client_id, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  checkStatus("discard again", vocora_kit_discard(NULL, codex->client_id, &message), 
              VOCORA_KIT_AUTHORIZATION_NOT_FOUND, "No credential has this client identifier; the list of credentials shows the existing ones.", __LINE__);
  checkStatus("revoke unknown", vocora_kit_revoke(NULL, "00000000-0000-4000-8000-000000000000", &message), 
              VOCORA_KIT_AUTHORIZATION_NOT_FOUND, "No credential has this client identifier; the list of credentials shows the existing ones.", __LINE__);
  checkStatus("revoke no UUID", vocora_kit_revoke(NULL, "{not-a-uuid}", &message), 
              VOCORA_KIT_INVALID_ARGUMENT, "The argument client_id is not a UUID (8-4-4-4-12 hexadecimal digits).", __LINE__);
  checkStatus("discard NULL", vocora_kit_discard(NULL, NULL, &message),  VOCORA_KIT_INVALID_ARGUMENT,
              "The argument client_id must not be NULL.", __LINE__);
  checkStatus("list", vocora_kit_list(NULL, &list, &message),  VOCORA_KIT_OK, NULL, __LINE__);
  CHECK(list != NULL && strstr(list, "Codex") == NULL && strstr(list, "\"displayName\":\"Second\"") != NULL);
  vocora_kit_free(list);
  checkStatus("list into NULL", vocora_kit_list(NULL, NULL, &message),  VOCORA_KIT_INVALID_ARGUMENT,
              "The argument records_json must not be NULL.", __LINE__);
  checkStatus("is_enabled into NULL", vocora_kit_is_enabled(NULL, NULL, &message), 
              VOCORA_KIT_INVALID_ARGUMENT, "The argument enabled must not be NULL.", __LINE__);

  checkDamagedAccessData();
  checkConcurrentIssues();

  vocora_kit_free(codex);
  vocora_kit_free(second);
  vocora_kit_free(access);
  free(stateFile);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("host: every operation and error kind of the C interface behaved\n");
  return 0;
}
