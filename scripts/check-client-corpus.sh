#!/usr/bin/env bash
# Real clients' configuration files through connect, connect again and disconnect, each checked with
# a parser of its client's kind (tools/mcp-client/corpus-check.mjs says what is checked). Run by
# hand: the corpus, files written by others, is not part of the repository.
# Usage: scripts/check-client-corpus.sh CORPUS_FOLDER [BUILD_FOLDER] [--verbose]
#   CORPUS_FOLDER holds manifest.tsv and the files it names; BUILD_FOLDER defaults to build/.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: scripts/check-client-corpus.sh CORPUS_FOLDER [BUILD_FOLDER] [--verbose]" >&2
  exit 2
fi
corpus="$(realpath "$1")"
shift
build=build
if [ $# -gt 0 ] && [ "$1" != "--verbose" ]; then
  build="$1"
  shift
fi
build="$(realpath "$build")"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-clients.sh
cmake --build "$build" --target VocoraMCP vocora-mcp-access >/dev/null
node tools/mcp-client/corpus-check.mjs "$corpus" "$build/VocoraMCP/vocora-mcp-access" "$build/VocoraMCP/VocoraMCP" "$@"
