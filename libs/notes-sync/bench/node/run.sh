#!/usr/bin/env bash
# The sync benchmark's pairs under node (WebAssembly build).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
export NODE_PATH=/usr/share/nodejs
cd "$ROOT"
cmake --preset wasm >/dev/null
cmake --build "$ROOT/build/wasm" -j3 --target notes-sync-node-bench
node "$ROOT/build/wasm/libs/notes-sync/notes-sync-node-bench.js"
