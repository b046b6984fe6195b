#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize (scripts/configure-sanitizers.sh; nothing to do when scripts/test.sh has built it),
# and runs each for a bounded time over its seed corpus in tests/fuzz/corpus/<target>. Any crash,
# leak or sanitizer report ends the script with a failure; the input that caused it is left in
# build-sanitize/fuzz/artifacts. Seconds per target: FUZZ_SECONDS (default 40).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${FUZZ_SECONDS:-40}"
jobs=$(nproc)
targets=(session day_file cursor access_state search_text)
[ -f VocoraMCPKit/service/VocoraMCPIntegrationConfig.h ] && targets+=(client_config)

build=build-sanitize
scripts/configure-sanitizers.sh
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/fuzz/artifacts"
for target in "${targets[@]}"; do
  echo "== fuzz $target for ${seconds}s"
  # New inputs go to a scratch corpus; the seeds in the project stay as they are.
  work="$build/fuzz/corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz/$target.log"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
    -max_len=65536 -dict=tests/fuzz/json.dict -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/artifacts/$target-" "$work" "tests/fuzz/corpus/$target" \
    >"$log" 2>&1 </dev/null || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz $target: FAILED (status $status) after ${runs:-?} inputs; see $log and $build/fuzz/artifacts" >&2
    exit 1
  fi
  echo "fuzz $target: ${runs:-?} inputs in ${seconds}s, no failure; $corpus inputs in $work"
done
