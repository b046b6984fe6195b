"""A host application in Python: loads the installed libvocora_kit with ctypes, issues a
credential, starts the real server exactly as each rendered configuration says, and goes through
listing, switching off, revoking and discarding, with the refusals a host must tell apart.

Usage: host.py LIBRARY HELPER WORK_DIR, with HOME pointing at a fresh folder.
"""
import ctypes
import json
import os
import pathlib
import subprocess
import sys
import tomllib

library_path, helper, work = sys.argv[1:4]
kit = ctypes.CDLL(library_path)

OK = 0
INVALID_PRIVATE_PATH = 1
INVALID_ACCESS_STATE = 2
ACTIVE_CLIENT_NAME_EXISTS = 13
AUTHORIZATION_NOT_FOUND = 14
ACCESS_DISABLED = 20
INVALID_ARGUMENT = 40


class Issued(ctypes.Structure):
    _fields_ = [(name, ctypes.c_char_p) for name in (
        "client_id", "display_name", "integration_identifier", "scope", "token", "created_at",
        "command", "standard_json", "codex_toml")]


text_out = ctypes.POINTER(ctypes.c_void_p)
kit.vocora_kit_free.argtypes = [ctypes.c_void_p]
kit.vocora_kit_free.restype = None
for name, arguments in {
    "vocora_kit_default_paths": [text_out, text_out, text_out],
    "vocora_kit_is_enabled": [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int), text_out],
    "vocora_kit_set_enabled": [ctypes.c_char_p, ctypes.c_int, text_out],
    "vocora_kit_issue": [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                         ctypes.POINTER(ctypes.POINTER(Issued)), text_out],
    "vocora_kit_list": [ctypes.c_char_p, text_out, text_out],
    "vocora_kit_revoke": [ctypes.c_char_p, ctypes.c_char_p, text_out],
    "vocora_kit_discard": [ctypes.c_char_p, ctypes.c_char_p, text_out],
}.items():
    getattr(kit, name).argtypes = arguments
    getattr(kit, name).restype = ctypes.c_int


class KitError(Exception):
    def __init__(self, status, message):
        super().__init__(f"{status}: {message}")
        self.status, self.message = status, message


def take_text(pointer):
    """The text of a string the kit handed out, which is then released."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer).decode()
    finally:
        kit.vocora_kit_free(pointer)


def call(function, *arguments):
    message = ctypes.c_void_p()
    status = function(*arguments, ctypes.byref(message))
    text = take_text(message.value)
    if status != OK:
        raise KitError(status, text)
    assert text is None, text


def encoded(text):
    return None if text is None else text.encode()


def is_enabled(root=None):
    enabled = ctypes.c_int(-1)
    call(kit.vocora_kit_is_enabled, encoded(root), ctypes.byref(enabled))
    return enabled.value


def issue(name, integration=None, helper_path=None, root=None):
    result = ctypes.POINTER(Issued)()
    call(kit.vocora_kit_issue, encoded(root), encoded(name), encoded(integration), encoded(helper_path),
         ctypes.byref(result))
    try:
        return {field: (getattr(result.contents, field) or b"").decode() or None for field, _ in Issued._fields_}
    finally:
        kit.vocora_kit_free(result)


def listed(root=None):
    records = ctypes.c_void_p()
    call(kit.vocora_kit_list, encoded(root), ctypes.byref(records))
    return json.loads(take_text(records.value))


def expect_error(status, message, function, *arguments):
    try:
        function(*arguments)
    except KitError as error:
        assert (error.status, error.message) == (status, message), (error.status, error.message)
    else:
        raise AssertionError(f"{function.__name__}{arguments} succeeded, expected {status}")


SESSION = (b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n'
           b'{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_transcript_apps"}}\n')


def serve(command, args, env):
    """Starts the server as a client configuration says and sends it two requests."""
    return subprocess.run([command, *args], input=SESSION, capture_output=True, timeout=60,
                          env={"HOME": os.environ["HOME"], **env})


def expect_answers(command, args, env):
    run = serve(command, args, env)
    assert run.returncode == 0, run
    responses = [json.loads(line) for line in run.stdout.splitlines()]
    assert responses[0]["result"]["serverInfo"]["name"] == "vocora-remote-mic-history", responses
    assert responses[1]["result"]["structuredContent"] == {"applications": [], "skippedFileCount": 0}, responses


def expect_refused(env, sentence):
    run = serve(helper, ["serve"], env)
    assert (run.returncode, run.stdout, run.stderr) == (1, b"", f"vocora-mcp: {sentence}\n".encode()), run


# Access starts off, and issuing is refused until it is switched on.
assert is_enabled() == 0
expect_error(ACCESS_DISABLED, "Local Agent access is disabled.", issue, "Codex", "codex", helper)
call(kit.vocora_kit_set_enabled, None, 1)
assert is_enabled() == 1

created = issue("Codex", "codex", helper)
assert (created["display_name"], created["integration_identifier"], created["command"]) == ("Codex", "codex", helper)
credentials = {"VOCORA_MCP_CLIENT_ID": created["client_id"], "VOCORA_MCP_ACCESS_TOKEN": created["token"]}

# Both configurations, read with real parsers, start the server.
standard = json.loads(created["standard_json"])["mcpServers"]["olvane_fennic_lorrow_history"]
assert standard == {"command": helper, "args": ["serve"], "env": credentials}, standard
expect_answers(standard["command"], standard["args"], standard["env"])
codex = tomllib.loads(created["codex_toml"])["mcp_servers"]["olvane_fennic_lorrow_history"]
assert codex == {"command": helper, "args": ["serve"], "env": credentials}, codex
expect_answers(codex["command"], codex["args"], codex["env"])

expect_error(ACTIVE_CLIENT_NAME_EXISTS, "An active credential with this name exists already (names are compared ignoring case and accents); choose another name or revoke that one first.", issue, "codex")
records = listed()
assert [r["displayName"] for r in records] == ["Codex"], records
assert set(records[0]) == {"clientId", "createdAt", "displayName", "helperExecutablePathHash",
                           "integrationIdentifier", "scope"}, records
assert records[0]["clientId"] == created["client_id"].upper() and records[0]["createdAt"] == created["created_at"]

call(kit.vocora_kit_set_enabled, None, 0)
expect_refused(credentials, "Local Agent access is disabled.")
call(kit.vocora_kit_set_enabled, None, 1)
call(kit.vocora_kit_revoke, None, created["client_id"].encode())
expect_refused(credentials, "Authorization is unavailable.")
assert "revokedAt" in listed()[0]
call(kit.vocora_kit_discard, None, created["client_id"].encode())
assert listed() == []
expect_error(AUTHORIZATION_NOT_FOUND, "No credential has this client identifier; the list of credentials shows the existing ones.", call, kit.vocora_kit_revoke, None,
             created["client_id"].encode())
expect_error(INVALID_ARGUMENT, "The argument client_id is not a UUID (8-4-4-4-12 hexadecimal digits).", call,
             kit.vocora_kit_discard, None, b"codex")

# A damaged access file and a folder in its place are told apart, and left as they are.
damaged = pathlib.Path(work, "damaged")
damaged.mkdir()
(damaged / "access.json").write_text("[]")
expect_error(INVALID_ACCESS_STATE, "The access file access.json is damaged or of an unknown format, so nothing was changed; repair it, or remove it to start over with access off and no credentials.", is_enabled, str(damaged))
expect_error(INVALID_ACCESS_STATE, "The access file access.json is damaged or of an unknown format, so nothing was changed; repair it, or remove it to start over with access off and no credentials.", issue, "Codex", None, None, str(damaged))
assert (damaged / "access.json").read_text() == "[]"
folder = pathlib.Path(work, "folder")
(folder / "access.json").mkdir(parents=True)
expect_error(INVALID_PRIVATE_PATH, "Something other than a plain folder or file, such as a symbolic link, is in the place of the access data, so it was left alone and nothing was changed.", listed, str(folder))

print("host.py: the C interface works from Python through ctypes")
