#!/usr/bin/env bash
# Runs the official MCP TypeScript clients against the built server.
#   sdk:    @modelcontextprotocol/sdk (2025 protocol) over a history of 300 records, and over 1,200
#           long transcripts read in pages of up to 500;
#   modern: @modelcontextprotocol/client (2026-07-28 protocol) pinned, automatic and legacy over
#           300 records, then a revocation with vocora-mcp-access.
# Usage: run-typescript-client.sh sdk VOCORA_MCP PREPARE_DEMO_HOME
#        run-typescript-client.sh modern VOCORA_MCP PREPARE_DEMO_HOME VOCORA_MCP_ACCESS
set -euo pipefail
suite="$1"
server="$2"
prepare="$3"
clients="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/mcp-client" && pwd)"
for package in sdk client; do
  if [ ! -d "$clients/node_modules/@modelcontextprotocol/$package" ]; then
    echo "the MCP clients are not installed: run 'npm ci' in $clients (scripts/test.sh does)" >&2
    exit 1
  fi
done
homes="$(mktemp -d)"
trap 'rm -rf "$homes"' EXIT

# run_client TEST_FILE RECORDS SHAPE... [-- EXTRA_ARGUMENTS...]: a fresh data home of that shape,
# then the client test.
run_client() {
  local test_file="$1" records="$2" home
  shift 2
  local shape=()
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do shape+=("$1"); shift; done
  [ "$#" -gt 0 ] && shift
  home="$(mktemp -d "$homes/home.XXXXXX")"
  local credential client_id token
  credential="$("$prepare" "$home" "${shape[@]}")"
  client_id="$(node -e 'console.log(JSON.parse(process.argv[1]).clientId)' "$credential")"
  token="$(node -e 'console.log(JSON.parse(process.argv[1]).token)' "$credential")"
  node --test-reporter=spec "$clients/$test_file" "$server" "$home" "$client_id" "$token" "$records" "$@"
}

case "$suite" in
  sdk)
    run_client interop-test.mjs 300 3 20 5
    run_client long-pages-test.mjs 1200 2 30 20 1.0 1.0
    ;;
  modern)
    run_client modern-client-test.mjs 300 3 20 5 -- "$4"
    ;;
  *)
    echo "unknown suite: $suite" >&2
    exit 2
    ;;
esac
