#!/usr/bin/env bash
# Installs the real MCP clients the demo and the tests drive, exactly as the lock file pins them.
# Does nothing when they are installed already.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../tools/mcp-client"
if [ -f node_modules/.package-lock.json ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
  exit 0
fi
echo "install-clients: npm ci in tools/mcp-client"
npm ci --no-audit --no-fund --loglevel=error </dev/null
