#!/usr/bin/env bash
# What the model behind an agent client receives of our pages: the client, connected by
# `vocora-mcp-access connect` in a scratch home and run offline against a scripted model on
# loopback, reads the default page and then the whole 363-record history in pages of up to 500.
# Every record of every page must reach the model inline and whole (not cut out of the middle, not
# left in a file behind a preview), and the reading must see each record exactly once. What the
# client caps is the entry's VOCORA_MCP_PAGE_BUDGET to keep the server's pages under. SCRIPT "han"
# writes the transcripts in Chinese characters, three bytes each in UTF-8, for the clients that
# count bytes and for Cline, which counts the characters of the whole result made one string;
# "quoted" fills them with double quotes and line breaks, which grow when that string is escaped.
# With SEARCH, the model reads that search to its end instead, and must see exactly the records it
# finds, each once and whole.
# Usage: run-client-caps.sh codex|claude-code|gemini|qwen|opencode|copilot|copilot-vscode|cline|kilo|continue VOCORA_MCP_ACCESS VOCORA_MCP PREPARE_DEMO_HOME [latin|han|quoted] [SEARCH]
set -euo pipefail
client="$1" access="$2" server="$3" prepare="$4" script="${5:-latin}"
search=()
[ $# -ge 6 ] && search=(--search "$6")
clients="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/mcp-client" && pwd)"
case "$client" in
  claude-code) program="$clients/node_modules/.bin/claude" ;;
  # The Copilot CLI's runtime with VS Code's entry and threshold (client-caps.mjs says how).
  copilot-vscode) program="$clients/node_modules/.bin/copilot" ;;
  continue) program="$clients/node_modules/.bin/cn" ;;
  # Kilo Code's own linux-x64 package (tools/mcp-client/package.json says why).
  kilo) program="$clients/node_modules/@kilocode/cli-linux-x64/bin/kilo" ;;
  *) program="$clients/node_modules/.bin/$client" ;;
esac
if [ ! -e "$program" ] || [ ! -d "$clients/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "the MCP clients are not installed: run 'npm ci' in $clients (scripts/test.sh does)" >&2
  exit 1
fi
# The harness makes its scratch folder here: Codex wants its home outside the system's temporary
# directory, and CTest runs this in the build tree.
exec node "$clients/client-caps.mjs" "$client" --check --script "$script" --access "$access" --server "$server" \
  --prepare "$prepare" "${search[@]}"
