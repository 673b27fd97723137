#!/usr/bin/env bash
# Builds mavo-trace-report natively (release) and for WebAssembly and runs it
# on every editing trace; the two tables go to build/trace-report-native.md
# and build/trace-report-wasm.md (one JSON object a line beside them).
#   scripts/trace-report.sh [--runs N] [--only NAME]
#   scripts/trace-report.sh --ci     (the builds test.sh made; smallest trace, one run)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
TRACES="$ROOT/../shared/data/traces"
export NODE_PATH=/usr/share/nodejs
ci=0 args=()
while (($#)); do
  case "$1" in
    --ci) ci=1 ;;
    --runs|--only) args+=("$1" "$2"); shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if ((ci)); then
  native=asan
  args=(--runs 1 --only friendsforever_flat)
else
  native=release
  bash scripts/setup.sh
  for preset in release wasm; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" --target mavo-trace-report
  done
  cmake --build --preset wasm -j "$(nproc)" --target mavo-js
fi

# Node reads plain copies; the native build reads the gzipped files.
unzipped="build/wasm/traces"
for f in "$TRACES"/*/*.json.gz; do
  kind="$(basename "$(dirname "$f")")"
  out="$unzipped/$kind/$(basename "$f" .gz)"
  mkdir -p "$(dirname "$out")"
  [[ -f "$out" ]] || gzip -dc "$f" >"$out"
done

run() {
  local build="$1"; shift
  "$@" "${args[@]}" "$TRACES" >"build/trace-report-$build.md"
  cat "build/trace-report-$build.md"
  if ((!ci)); then "$@" "${args[@]}" --json "$TRACES" >"build/trace-report-$build.jsonl"; fi
}
run native "build/$native/bench/mavo-trace-report"
TRACES="$ROOT/$unzipped" run wasm node build/wasm/bench/mavo-trace-report.js

# The small-page rows done by Yjs, beside the engine's pages rows above.
if ((ci)); then
  node libs/mavo-js/bench/pages.mjs --pages 100
elif [[ " ${args[*]-} " != *" --only "* || " ${args[*]} " == *" --only pages "* ]]; then
  node libs/mavo-js/bench/pages.mjs | tee build/trace-report-yjs-pages.md
fi

# The engine's script API beside a plain string and Yjs (libs/mavo-js/bench).
if ((ci)); then
  node libs/mavo-js/bench/trace.mjs --ci
else
  : >build/trace-report-js.md
  for t in automerge-paper friendsforever_flat clownschool_flat friendsforever clownschool; do
    node libs/mavo-js/bench/trace.mjs --trace "$t" --json "build/trace-report-js-$t.json" \
      | tee -a build/trace-report-js.md
  done
fi
