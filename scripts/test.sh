#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: once in an optimised build, then
# the macOS cross-build and its checks, once with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the fuzz targets for a bounded time. `--quick` skips all but the first pass.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# Each pass says how long the one before it took, so that the slowest is plain to see.
started=$SECONDS
previous=""
pass() {
  [ -z "$previous" ] || echo "== $previous took $((SECONDS - started)) s"
  previous=$1
  started=$SECONDS
  echo "== $1"
}
trap '[ -z "$previous" ] || echo "== $previous took $((SECONDS - started)) s"' EXIT

pass "setup and clients"
scripts/setup.sh
scripts/install-clients.sh
jobs=$(nproc)

pass "build (RelWithDebInfo)"
# Line tables only in the debug information: what profilers and backtraces read, and a third less
# compile time than full debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVOCORA_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
pass "tests"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "$quick" -eq 0 ]; then
  pass "macOS cross-build"
  scripts/mac-build.sh

  pass "build (clang: address and undefined-behaviour sanitizers, fuzz targets)"
  # One build for the sanitizer pass and the fuzzing, with clang: with the same sanitizers it
  # compiled the slowest test file in 28 s where GCC took 48 s.
  scripts/configure-sanitizers.sh
  cmake --build build-sanitize -j "$jobs"
  pass "tests under sanitizers"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

  pass "fuzzing"
  scripts/fuzz.sh
fi
