#!/usr/bin/env bash
# Times `vocora-mcp-access audit` over a long audit log: the whole of it, and the default window of
# the last seven days, each in a fresh process, with its elapsed and processor time and its peak
# resident memory (GNU time).
#
# Usage: audit_timing.sh BUILD_DIR DATA_HOME [DAYS [EVENTS_PER_DAY]]
#   BUILD_DIR  a build with the targets vocora-mcp-access and generate_audit_log
#   DATA_HOME  where the log is generated, unless DATA_HOME/OlvaneFennicLorrow/MCP/v1/audit exists
#              already (365 days of 100,000 events take about 7.4 GB)
set -euo pipefail
build="$1" home="$2" days="${3:-365}" events="${4:-100000}"
access_root="$home/OlvaneFennicLorrow/MCP/v1"
program="$build/VocoraMCP/vocora-mcp-access"
[ -x "$program" ] || { echo "audit_timing: no $program; build the target vocora-mcp-access" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "audit_timing: GNU time is needed at /usr/bin/time (Debian package time)" >&2; exit 2; }

if [ ! -d "$access_root/audit" ]; then
  "$build/bench/generate_audit_log" --access-root "$access_root" --days "$days" --events-per-day "$events"
fi
echo "log: $(du -sh "$access_root/audit" | cut -f1) in $(find "$access_root/audit" -name '*.ndjson' | wc -l) day files"

# The generator's last day is today (UTC); the whole log lies within the days before it.
today="$(date -u +%Y-%m-%d)"
export XDG_DATA_HOME="$home" TZ=UTC
run() {  # run LABEL ARGUMENTS...
  local label="$1"
  shift
  /usr/bin/time -f "$label: %e s elapsed, %U s user, %S s system, %M KB peak resident" \
    "$program" audit "$@" --json >/dev/null
}
run "whole log (--since $((days + 35))d --until $today)" --since "$((days + 35))d" --until "$today"
run "default window (last 7 days)"
