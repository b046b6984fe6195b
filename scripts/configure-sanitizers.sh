#!/usr/bin/env bash
# Configures build-sanitize: clang with AddressSanitizer, UndefinedBehaviorSanitizer and the
# libFuzzer targets, assertions on, optimised as the sanitizers recommend (-O1), with line tables
# only in the debug information, which is what their reports show. scripts/test.sh runs the tests
# built there; scripts/fuzz.sh runs its fuzz targets.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVOCORA_FUZZ=ON -DVOCORA_BUILD_TESTS=ON -DVOCORA_BUILD_BENCHMARKS=OFF >/dev/null
