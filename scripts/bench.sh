#!/usr/bin/env bash
# Sets up, builds everything (release) and runs the benchmarks: the native
# ones, then the trace report natively and for WebAssembly.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
for b in build/release/bench/*-bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true "$@"
done
echo "== mavo-trace-report (native and WebAssembly)"
bash scripts/trace-report.sh
echo "== front end: the print layout (Chromium)"
(cd apps/notes/web && npm run bench:ui-kit)
