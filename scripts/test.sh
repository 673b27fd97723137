#!/usr/bin/env bash
# Sets up, builds and runs every test: native (ASan+UBSan), WebAssembly under
# node, and each fuzz target for a short while.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
JOBS="$(nproc)"
export NODE_PATH=/usr/share/nodejs

echo "== native tests (ASan + UBSan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$JOBS"

echo "== WebAssembly tests (node)"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$JOBS"
ctest --preset wasm -j "$JOBS"

echo "== fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
fuzz_failed=0
fuzz_passed=0
for f in build/fuzz/fuzzers/fuzz-*; do
  [[ -x "$f" ]] || continue
  name="$(basename "$f")"
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/seeds/${name#fuzz-}" ]] && seeds+=("fuzz/seeds/${name#fuzz-}")
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 \
       "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name ok"
    fuzz_passed=$((fuzz_passed + 1))
  else
    echo "fuzz: $name FAILED"; tail -40 "build/fuzz/$name.log"
    fuzz_failed=$((fuzz_failed + 1))
  fi
done
echo "fuzz: $fuzz_passed passed, $fuzz_failed failed"
((fuzz_failed == 0))
