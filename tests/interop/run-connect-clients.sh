#!/usr/bin/env bash
# vocora-mcp-access connect with the real clients, each in a scratch home of its own: the client
# itself reports the server connected (Claude Code, Gemini CLI, Qwen Code and opencode in their
# `mcp list`, Amp in `amp mcp doctor`, the Copilot CLI in its JSON events against a stand-in model
# on loopback), or the official MCP TypeScript client, started from exactly the written entry with
# only HOME and PATH in its environment, pages through the history (Codex, as `codex mcp list
# --json` reads the entry; Claude Desktop, Cursor, VS Code, Windsurf, Zed, Cline, LM Studio, Roo
# Code and Goose, from their files). "data-home" connects while XDG_DATA_HOME names the data. None of the clients needs
# a login or the network for this, and none gets a real key: those that would go online are held
# to loopback or their offline mode.
# Usage: run-connect-clients.sh claude-code|gemini|qwen|codex|desktop|opencode|copilot|amp|editors|data-home \
#          VOCORA_MCP_ACCESS VOCORA_MCP PREPARE_DEMO_HOME
set -euo pipefail
case="$1" access="$2" server="$3" prepare="$4"
clients="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/mcp-client" && pwd)"
bin="$clients/node_modules/.bin"
for program in claude gemini qwen codex opencode copilot amp; do
  if [ ! -e "$bin/$program" ] || [ ! -d "$clients/node_modules/@modelcontextprotocol/sdk" ]; then
    echo "the MCP clients are not installed: run 'npm ci' in $clients (scripts/test.sh does)" >&2
    exit 1
  fi
done
# Codex wants its home outside the system's temporary directory; the build tree serves.
work="$(mktemp -d -p "$PWD" connect-clients.XXXXXX)"
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME CODEX_HOME
# Nothing the clients would send anywhere.
export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 NO_UPDATE_NOTIFIER=1
project="$work/project"
mkdir -p "$project"
server="$(realpath "$server")"
# The server reached through a link in a folder whose name holds a blank: the entry names the
# resolved program.
mkdir -p "$work/Vocora MCP"
ln -s "$server" "$work/Vocora MCP/VocoraMCP"
helper="$work/Vocora MCP/VocoraMCP"

# Three records of history in the default data folder, access switched on.
"$prepare" "$HOME/.local/share" 1 1 3 >/dev/null

# expect_line TEXT LINE: TEXT holds LINE as one of its lines, colours aside.
expect_line() {
  if ! printf '%s\n' "$1" | sed 's/\x1b\[[0-9;]*m//g' | grep -qxF -- "$2"; then
    printf 'expected the line\n  %s\nin\n%s\n' "$2" "$1" >&2
    exit 1
  fi
}

# json_get FILE EXPRESSION: evaluates EXPRESSION over the JSON document `d` in FILE.
json_get() { node -e 'const d = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(eval(process.argv[2]));' "$1" "$2"; }

# As a client with only HOME and PATH starts the server.
reduced() { env -i HOME="$HOME" PATH="$PATH" "$@"; }

case "$case" in
  claude-code)
    # Other settings, the scratch project trusted.
    printf '{\n  "theme": "dark",\n  "numStartups": 2,\n  "projects": {\n    "%s": {\n      "hasTrustDialogAccepted": true\n    }\n  }\n}\n' \
      "$project" >"$HOME/.claude.json"
    "$access" connect claude-code --helper "$helper" >/dev/null
    [ "$(json_get "$HOME/.claude.json" 'Object.keys(d).join(",")')" = "theme,numStartups,projects,mcpServers" ]
    first_id="$(json_get "$HOME/.claude.json" 'd.mcpServers.olvane_fennic_lorrow_history.env.VOCORA_MCP_CLIENT_ID')"
    first_token="$(json_get "$HOME/.claude.json" 'd.mcpServers.olvane_fennic_lorrow_history.env.VOCORA_MCP_ACCESS_TOKEN')"
    listed="$(cd "$project" && "$bin/claude" mcp list </dev/null)"
    expect_line "$listed" "olvane_fennic_lorrow_history: $server serve - ✔ Connected"

    # Connecting again: one entry, and the first credential is refused.
    "$access" connect claude-code --helper "$helper" >/dev/null
    [ "$(json_get "$HOME/.claude.json" 'Object.keys(d.mcpServers).join(",")')" = "olvane_fennic_lorrow_history" ]
    if printf '' | reduced VOCORA_MCP_CLIENT_ID="$first_id" VOCORA_MCP_ACCESS_TOKEN="$first_token" "$server" serve 2>"$work/refused.err"; then
      echo "the first credential still starts the server" >&2
      exit 1
    fi
    listed="$(cd "$project" && "$bin/claude" mcp list </dev/null)"
    expect_line "$listed" "olvane_fennic_lorrow_history: $server serve - ✔ Connected"

    # Disconnecting takes out our entry, and the "mcpServers" that connect made for it, and nothing
    # of what Claude Code itself has written meanwhile.
    cp "$HOME/.claude.json" "$work/before-disconnect.json"
    "$access" disconnect claude-code >/dev/null
    node -e '
      const fs = require("fs");
      const before = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
      if (Object.keys(before.mcpServers).join(",") !== "olvane_fennic_lorrow_history") throw new Error("other servers");
      delete before.mcpServers;
      const after = fs.readFileSync(process.argv[2], "utf8");
      if (JSON.stringify(before) !== JSON.stringify(JSON.parse(after))) throw new Error("changed: " + after);
    ' "$work/before-disconnect.json" "$HOME/.claude.json"
    listed="$(cd "$project" && "$bin/claude" mcp list </dev/null 2>&1)"
    if printf '%s\n' "$listed" | grep -q olvane_fennic_lorrow_history; then
      printf 'still listed after disconnect:\n%s\n' "$listed" >&2
      exit 1
    fi
    ;;
  gemini | qwen)
    # Other settings (usage statistics off), and the scratch folder trusted where the client asks.
    mkdir -p "$HOME/.$case"
    printf '{\n  "privacy": {\n    "usageStatisticsEnabled": false\n  },\n  "ui": {\n    "hideTips": true\n  }\n}\n' \
      >"$HOME/.$case/settings.json"
    printf '{\n  "%s": "TRUST_FOLDER"\n}\n' "$project" >"$HOME/.$case/trustedFolders.json"
    "$access" connect "$case" --helper "$helper" >/dev/null
    [ "$(json_get "$HOME/.$case/settings.json" 'Object.keys(d).join(",")')" = "privacy,ui,mcpServers" ]
    listed="$(cd "$project" && "$bin/$case" mcp list </dev/null 2>&1)"
    expect_line "$listed" "✓ olvane_fennic_lorrow_history: $server serve (stdio) - Connected"
    ;;
  codex)
    mkdir -p "$HOME/.codex"
    printf 'model = "o3"  # mine\n\n[mcp_servers.other]\ncommand = "/bin/true"\n' >"$HOME/.codex/config.toml"
    "$access" connect codex --helper "$helper" >/dev/null
    reduced node --test-reporter=spec "$clients/connect-test.mjs" codex "$bin/codex" 3
    ;;
  desktop)
    "$access" connect claude-desktop --helper "$helper" >/dev/null
    "$access" connect cursor --helper "$helper" >/dev/null
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json "$HOME/.config/Claude/claude_desktop_config.json" 3
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json "$HOME/.cursor/mcp.json" 3
    ;;
  opencode)
    # The user's own settings, as JSON with comments and trailing commas; the "$schema" member is
    # there, so opencode has nothing of its own to add to the file, and disconnecting gives back its
    # very bytes.
    mkdir -p "$HOME/.config/opencode"
    printf '{\n  // mine\n  "$schema": "https://opencode.ai/config.json",\n  "autoupdate": false,\n  "mcp": {\n    // none yet\n  },\n}\n' \
      >"$HOME/.config/opencode/opencode.json"
    cp "$HOME/.config/opencode/opencode.json" "$work/before.json"
    # Nothing it would fetch: no update check, model list, plugins, language servers or Claude Code
    # settings, and any other request to a proxy on loopback where nothing listens.
    opencode() {
      (cd "$project" && env -i HOME="$HOME" PATH="$PATH" HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 \
        OPENCODE_DISABLE_AUTOUPDATE=1 OPENCODE_DISABLE_MODELS_FETCH=1 OPENCODE_DISABLE_DEFAULT_PLUGINS=1 \
        OPENCODE_DISABLE_LSP_DOWNLOAD=1 OPENCODE_DISABLE_CLAUDE_CODE=1 "$bin/opencode" mcp list </dev/null 2>&1)
    }
    "$access" connect opencode --helper "$helper" >/dev/null
    listed="$(opencode)"
    expect_line "$listed" "●  ✓ olvane_fennic_lorrow_history connected"
    expect_line "$listed" "│      $server serve"
    "$access" connect opencode --helper "$helper" >/dev/null
    expect_line "$(opencode)" "●  ✓ olvane_fennic_lorrow_history connected"
    "$access" disconnect opencode >/dev/null
    cmp "$work/before.json" "$HOME/.config/opencode/opencode.json"
    expect_line "$(opencode)" "▲  No MCP servers configured"
    ;;
  copilot)
    mkdir -p "$HOME/.copilot"
    printf '{\n  // servers of my own go here\n  "mcpServers": {},\n}\n' >"$HOME/.copilot/mcp-config.json"
    "$access" connect copilot --helper "$helper" >/dev/null
    expect_line "$(cd "$project" && node "$clients/copilot-status.mjs" "$bin/copilot")" \
      "olvane_fennic_lorrow_history: connected"
    ;;
  amp)
    mkdir -p "$HOME/.config/amp"
    printf '{\n  "amp.showCosts": false, // mine\n}\n' >"$HOME/.config/amp/settings.json"
    "$access" connect amp --helper "$helper" >/dev/null
    # A key that is none, and the service's address on loopback where nothing listens.
    listed="$(cd "$project" && env -i HOME="$HOME" PATH="$PATH" AMP_API_KEY=not-a-key AMP_URL=http://127.0.0.1:9 \
      "$bin/amp" mcp doctor </dev/null 2>&1)"
    expect_line "$listed" \
      "olvane_fennic_lorrow_history (user settings): connected (2 tools: list_transcript_apps, query_transcripts)"
    ;;
  editors)
    for client in vscode windsurf zed cline lm-studio roo-cursor goose; do
      "$access" connect "$client" --helper "$helper" >/dev/null
    done
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json:servers "$HOME/.config/Code/User/mcp.json" 3
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json "$HOME/.codeium/windsurf/mcp_config.json" 3
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json:context_servers "$HOME/.config/zed/settings.json" 3
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json \
      "$HOME/.cline/data/settings/cline_mcp_settings.json" 3
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json "$HOME/.lmstudio/mcp.json" 3
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json \
      "$HOME/.config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json" 3
    reduced node --test-reporter=spec "$clients/connect-test.mjs" goose "$HOME/.config/goose/config.yaml" 3
    ;;
  data-home)
    # The data in a folder that only XDG_DATA_HOME names; the default one stays empty.
    rm -rf "$HOME/.local/share"
    export XDG_DATA_HOME="$work/data"
    "$prepare" "$XDG_DATA_HOME" 1 1 3 >/dev/null
    "$access" connect codex --helper "$helper" >/dev/null
    "$access" connect claude-desktop --helper "$helper" >/dev/null
    unset XDG_DATA_HOME
    with_data_home="VOCORA_MCP_ACCESS_TOKEN,VOCORA_MCP_CLIENT_ID,VOCORA_MCP_PAGE_BUDGET,XDG_DATA_HOME"
    reduced node --test-reporter=spec "$clients/connect-test.mjs" codex "$bin/codex" 3 "$with_data_home"
    reduced node --test-reporter=spec "$clients/connect-test.mjs" json "$HOME/.config/Claude/claude_desktop_config.json" 3 \
      "$with_data_home"
    ;;
  *) echo "unknown case: $case" >&2; exit 2 ;;
esac
