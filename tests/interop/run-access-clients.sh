#!/usr/bin/env bash
# vocora-mcp-access end to end with real clients: access is switched on and a credential issued for
# a server whose path holds blanks, quotes, a backslash and non-ASCII text; the JSON snippet drives
# the official MCP TypeScript client until the credential is revoked, and the TOML section is read
# by the Codex CLI.
# Usage: run-access-clients.sh typescript|codex VOCORA_MCP_ACCESS VOCORA_MCP PREPARE_DEMO_HOME
set -euo pipefail
client="$1" access="$2" server="$3" prepare="$4"
clients="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/mcp-client" && pwd)"
if [ ! -d "$clients/node_modules/@modelcontextprotocol/sdk" ] || [ ! -e "$clients/node_modules/.bin/codex" ]; then
  echo "the MCP clients are not installed: run 'npm ci' in $clients (scripts/test.sh does)" >&2
  exit 1
fi
# Codex wants its home outside the system's temporary directory; the build tree serves.
work="$(mktemp -d -p "$PWD" access-clients.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The default directories of a user whose home is $work/home.
export HOME="$work/home"
unset XDG_DATA_HOME
# Two records of history, and access as the host application leaves it, switched off.
"$prepare" "$HOME/.local/share" 1 1 2 >/dev/null
"$access" disable >/dev/null
if "$access" issue --name "Claude Desktop" --helper "$server" >"$work/refused.out" 2>"$work/refused.err"; then
  echo "issuing succeeded with access switched off" >&2
  exit 1
fi
[ ! -s "$work/refused.out" ]
[ "$(cat "$work/refused.err")" = "vocora-mcp-access: Agent access is switched off; switch it on with 'vocora-mcp-access enable' first." ]

helper_dir="$work/Vocora \"MCP\" back\\slash Überall"
mkdir -p "$helper_dir"
# A copy, not a link: the configuration names the resolved program, and that path is the hostile one.
cp "$server" "$helper_dir/VocoraMCP"

"$access" enable >/dev/null
case "$client" in
  typescript)
    "$access" issue --name "Claude Desktop" --helper "$helper_dir/VocoraMCP" >"$work/claude_desktop_config.json"
    node --test-reporter=spec "$clients/access-test.mjs" "$work/claude_desktop_config.json" "$access"
    ;;
  codex)
    export CODEX_HOME="$work/codex"
    mkdir -p "$CODEX_HOME"
    "$access" issue --name Codex --integration codex --format toml --helper "$helper_dir/VocoraMCP" >"$CODEX_HOME/config.toml"
    client_id="$("$access" list --json | node -e '
      let text = "";
      process.stdin.on("data", (d) => (text += d)).on("end", () => {
        const lines = text.trim().split("\n").map((l) => JSON.parse(l));
        console.log(lines.find((c) => c.displayName === "Codex").clientId);
      });')"
    node --test-reporter=spec "$clients/codex-config-test.mjs" "$helper_dir/VocoraMCP" "$client_id"
    ;;
  *) echo "unknown client: $client" >&2; exit 2 ;;
esac
