#!/usr/bin/env bash
# Builds the kit, writes a small sample history into a temporary data home and lists it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target list_history generate_history >/dev/null
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
root="$home/OlvaneFennicLorrow/Transcripts/v1"
build/bench/generate_history --out "$root" --applications 3 --days 5 --records-per-day 4 >/dev/null
build/examples/list_history "$root"
