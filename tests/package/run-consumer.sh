#!/usr/bin/env bash
# Installs the built project into a temporary prefix, builds the consumer project against the
# installed VocoraMCPKit package, and runs it and the installed programs over a temporary data home.
# Usage: run-consumer.sh BUILD_DIR CMAKE GENERATOR CXX_COMPILER [EXTRA_FLAGS]
set -euo pipefail
build="$1" cmake="$2" generator="$3" cxx="$4" flags="${5:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "run-consumer: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$work/headers"
(cd "$prefix/include" && find VocoraMCPKit -name '*.h' | sort | sed 's/.*/#include "&"/') >"$work/headers/all_headers.h"
[ "$(wc -l <"$work/headers/all_headers.h")" -ge 12 ] || fail "too few headers installed"
if grep -rl 'nlohmann\|simdjson\|unicode/\|openssl/' "$prefix/include"; then
  fail "an installed header needs a private dependency"
fi

"$cmake" -S "$here/consumer" -B "$work/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DALL_HEADERS_DIRECTORY="$work/headers" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

export HOME="$work/home"
unset XDG_DATA_HOME
"$work/build/vocora_host" "$prefix/bin/VocoraMCP" >"$work/host.toml"
[ "$(head -n 2 "$work/host.toml")" = "[mcp_servers.olvane_fennic_lorrow_history]
command = \"$prefix/bin/VocoraMCP\"" ] || fail "unexpected configuration: $(cat "$work/host.toml")"

# The installed access program sees the host's credential and configures the server beside it.
listed="$("$prefix/bin/vocora-mcp-access" list --json)"
case "$listed" in
  *'"displayName":"Host App","integrationIdentifier":"host-app"}') ;;
  *) fail "unexpected listing: $listed" ;;
esac
# The C host, linked through the package's C target, lists the same credential.
case "$("$work/build/vocora_c_host")" in
  '[{"clientId":"'*'","createdAt":"'*'","displayName":"Host App","helperExecutablePathHash":"'*'","integrationIdentifier":"host-app","scope":"transcripts.read.all"}]') ;;
  *) fail "unexpected listing from C: $("$work/build/vocora_c_host")" ;;
esac
"$prefix/bin/vocora-mcp-access" issue --name Second 2>/dev/null >"$work/second.json"
grep -qF "\"command\": \"$prefix/bin/VocoraMCP\"" "$work/second.json" || fail "unexpected configuration: $(cat "$work/second.json")"
echo "run-consumer: the installed package builds a host application, and the installed programs work"
