#!/usr/bin/env bash
# The main job, end to end: builds the server, writes a small sample history and an access state
# with one credential into a temporary data home, runs a real MCP client session against
# `VocoraMCP serve` that prints the tools, the applications and a page of transcripts, and ends with
# what the person sees of that session: `vocora-mcp-access audit`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh >/dev/null
scripts/install-clients.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target VocoraMCP vocora-mcp-access prepare_demo_home >/dev/null
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
credential="$(build/examples/prepare_demo_home "$home")"
client_id="$(node -e 'console.log(JSON.parse(process.argv[1]).clientId)' "$credential")"
token="$(node -e 'console.log(JSON.parse(process.argv[1]).token)' "$credential")"
echo "Data home: $home (credential $client_id)"
node tools/mcp-client/demo.mjs "$PWD/build/VocoraMCP/VocoraMCP" "$home" "$client_id" "$token"
echo
echo "What your agents read (vocora-mcp-access audit):"
XDG_DATA_HOME="$home" build/VocoraMCP/vocora-mcp-access audit --since 1h
