#!/usr/bin/env bash
# A connect and a disconnect of one client started together, ROUNDS times (default 200), each round
# from a connected client: afterwards the client's file and access.json must agree, as running the
# two one after the other would leave them (our entry naming the one active credential, or no entry
# and no active credential). Prints each round that ends otherwise and a summary; exits 1 when any
# does. Run by hand: the automated test (ConnectCommandsTest) pins one interleaving.
# Usage: scripts/race-connect-disconnect.sh [ROUNDS] [BUILD_FOLDER]
set -euo pipefail
rounds="${1:-200}"
build="$(realpath "${2:-build}")"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --build "$build" --target VocoraMCP vocora-mcp-access >/dev/null
access="$build/VocoraMCP/vocora-mcp-access"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"
"$access" enable >/dev/null
file="$HOME/.cursor/mcp.json"

# The round's end state: "agree", or what disagrees.
verdict() {
  node -e '
    const fs = require("fs");
    let entry = null;
    if (fs.existsSync(process.argv[1])) {
      const servers = JSON.parse(fs.readFileSync(process.argv[1], "utf8")).mcpServers ?? {};
      entry = servers.olvane_fennic_lorrow_history?.env?.VOCORA_MCP_CLIENT_ID ?? null;
    }
    const active = process.argv[2].split("\n").filter((l) => l.trim()).map((l) => JSON.parse(l))
      .filter((r) => r.integrationIdentifier === "cursor" && !r.revokedAt).map((r) => r.clientId.toLowerCase());
    const agree = entry === null ? active.length === 0 : active.length === 1 && active[0] === entry;
    console.log(agree ? "agree" : `entry ${entry ?? "none"}, active ${active.join(",") || "none"}`);
  ' "$file" "$("$access" list --json)"
}

disagreeing=0 failed=0 connected_after=0
for ((round = 1; round <= rounds; ++round)); do
  "$access" connect cursor >/dev/null
  "$access" connect cursor >"$work/connect.out" 2>"$work/connect.err" & connect=$!
  # Disconnect started up to 9 ms later, so that either may take the store's lock first.
  (sleep "0.00$((round % 10))" && exec "$access" disconnect cursor) >"$work/disconnect.out" 2>"$work/disconnect.err" &
  disconnect=$!
  connect_status=0 disconnect_status=0
  wait "$connect" || connect_status=$?
  wait "$disconnect" || disconnect_status=$?
  if [ "$connect_status" -ne 0 ] || [ "$disconnect_status" -ne 0 ]; then
    failed=$((failed + 1))
    echo "round $round: connect exited $connect_status, disconnect $disconnect_status: $(cat "$work/connect.err" "$work/disconnect.err")"
  fi
  state="$(verdict)"
  if [ "$state" != "agree" ]; then
    disagreeing=$((disagreeing + 1))
    echo "round $round: the file and access.json disagree: $state"
  elif grep -q olvane_fennic_lorrow_history "$file"; then
    connected_after=$((connected_after + 1))
  fi
done
echo "$rounds rounds: $disagreeing ended with the file and access.json disagreeing, $failed with a command failing;" \
  "$connected_after ended connected (disconnect first), $((rounds - disagreeing - connected_after)) disconnected"
[ "$disagreeing" -eq 0 ] && [ "$failed" -eq 0 ]
