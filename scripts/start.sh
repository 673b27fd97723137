#!/usr/bin/env bash
# Sets up, builds everything (the page's modules, then release) and starts Velkora Notes with the
# given arguments (files to open, or --smoke for the self-test), under a
# virtual display when there is none.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh >&2
# The embedded page takes its WebAssembly modules from the wasm build.
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(nproc)" >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >&2
APP="$ROOT/build/release/bin/velkora-notes"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a "$APP" "$@"
fi
exec "$APP" "$@"
