#!/usr/bin/env bash
# Sets up, builds and runs every test: native (ASan+UBSan), WebAssembly under
# node, and each fuzz target for a short while.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export E2E_SHOTS="${E2E_SHOTS:-$ROOT/build/e2e-shots}"
cd "$ROOT"
bash scripts/setup.sh
JOBS="$(nproc)"
export NODE_PATH=/usr/share/nodejs

# The page's WebAssembly modules first: the native build embeds the front
# end, which takes them from build/wasm.
echo "== WebAssembly tests (node)"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$JOBS"
ctest --preset wasm -j "$JOBS"

echo "== native tests (ASan + UBSan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$JOBS"

# The front end the native build made (and embedded) is the one the Chromium
# checks serve: both keep the same stamp of its sources.
echo "== front end (vitest, Chromium)"
(
  cd apps/notes/web
  npm test
  timeout 900 npm run e2e
  timeout 600 npm run bench -- --smoke
)

echo "== trace report (the smallest trace, both builds)"
bash scripts/trace-report.sh --ci

echo "== fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
# Targets run side by side, a few at a time; each reads the seeds kept for it
# at the top level and in its library's folder, and the folders named one a
# line (relative to the repository root) in its library's "<target>.extra":
# test data the repository does not copy, or files the native tests made.
run_fuzzer() {
  local f="$1" name seeds=() d extra
  name="$(basename "$f")"
  mkdir -p "build/fuzz/corpus/$name"
  for d in "fuzz/seeds/${name#fuzz-}" libs/*/fuzz/seeds/"${name#fuzz-}" apps/notes/*/fuzz/seeds/"${name#fuzz-}"; do
    [[ -d "$d" ]] && seeds+=("$d")
  done
  for extra in libs/*/fuzz/seeds/"${name#fuzz-}".extra apps/notes/*/fuzz/seeds/"${name#fuzz-}".extra; do
    [[ -f "$extra" ]] || continue
    while IFS= read -r d; do
      [[ -n "$d" && -d "$d" ]] && seeds+=("$d")
    done <"$extra"
  done
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 \
       "build/fuzz/corpus/$name" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name ok"
  else
    echo "fuzz: $name FAILED"; tail -40 "build/fuzz/$name.log"
    return 1
  fi
}
export -f run_fuzzer
export FUZZ_SECONDS
FUZZ_JOBS="${FUZZ_JOBS:-$(( JOBS > 2 ? JOBS / 2 : 1 ))}"
ls build/fuzz/fuzzers/fuzz-* >build/fuzz/targets.txt
fuzz_total="$(wc -l <build/fuzz/targets.txt)"
fuzz_out="$(xargs -P "$FUZZ_JOBS" -I{} bash -c 'run_fuzzer {}' <build/fuzz/targets.txt || true)"
echo "$fuzz_out"
fuzz_failed="$(grep -c '^fuzz: .* FAILED$' <<<"$fuzz_out" || true)"
echo "fuzz: $((fuzz_total - fuzz_failed)) passed, $fuzz_failed failed"
((fuzz_failed == 0))
