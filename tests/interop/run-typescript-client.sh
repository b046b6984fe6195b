#!/usr/bin/env bash
# Runs the official MCP TypeScript client against the built server over a history of 300 records.
# Usage: run-typescript-client.sh VOCORA_MCP PREPARE_DEMO_HOME
set -euo pipefail
server="$1"
prepare="$2"
clients="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/mcp-client" && pwd)"
if [ ! -d "$clients/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "the MCP client is not installed: run 'npm ci' in $clients (scripts/test.sh does)" >&2
  exit 1
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
credential="$("$prepare" "$home" 3 20 5)"
client_id="$(node -e 'console.log(JSON.parse(process.argv[1]).clientId)' "$credential")"
token="$(node -e 'console.log(JSON.parse(process.argv[1]).token)' "$credential")"
node --test-reporter=spec "$clients/interop-test.mjs" "$server" "$home" "$client_id" "$token" 300
