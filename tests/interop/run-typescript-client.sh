#!/usr/bin/env bash
# Runs the official MCP TypeScript client against the built server: over a history of 300 records,
# and over 1,200 long transcripts read in pages of up to 500.
# Usage: run-typescript-client.sh VOCORA_MCP PREPARE_DEMO_HOME
set -euo pipefail
server="$1"
prepare="$2"
clients="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/mcp-client" && pwd)"
if [ ! -d "$clients/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "the MCP client is not installed: run 'npm ci' in $clients (scripts/test.sh does)" >&2
  exit 1
fi
homes="$(mktemp -d)"
trap 'rm -rf "$homes"' EXIT

# run_client TEST_FILE RECORDS SHAPE...: a fresh data home of that shape, then the client test.
run_client() {
  local test_file="$1" records="$2" home
  shift 2
  home="$(mktemp -d "$homes/home.XXXXXX")"
  local credential client_id token
  credential="$("$prepare" "$home" "$@")"
  client_id="$(node -e 'console.log(JSON.parse(process.argv[1]).clientId)' "$credential")"
  token="$(node -e 'console.log(JSON.parse(process.argv[1]).token)' "$credential")"
  node --test-reporter=spec "$clients/$test_file" "$server" "$home" "$client_id" "$token" "$records"
}

run_client interop-test.mjs 300 3 20 5
run_client long-pages-test.mjs 1200 2 30 20 1.0 1.0
