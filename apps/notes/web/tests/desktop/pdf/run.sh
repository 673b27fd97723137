#!/usr/bin/env bash
# Export PDF in the real window: run.sh DRIVER. The welcome page goes out as a
# PDF in both orientations through the File view, the dialog answering a path;
# the files are then read with pdfinfo and pdftotext.
set -uo pipefail
DRIVER="$(realpath "$1")"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SHOTS="${E2E_SHOTS:-$PWD/build/e2e-shots}/ui-kit"
CASE="$(mktemp -d)"
trap 'rm -rf "$CASE"' EXIT
mkdir -p "$SHOTS"
export NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0"
failed=0

fail() {
  failed=1
  echo "FAIL $1"
  [[ $# -gt 1 ]] && echo "  $2"
}

# export ORIENTATION: one start of the window on folders of its own; prints the script's result.
export_pdf() {
  local mode="$1" dir="$CASE/$1"
  mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/run" "$dir/work"
  chmod 700 "$dir/run"
  printf 'const MODE = "%s";\nconst OUT = "%s";\nconst SHOT = "%s";\n' "$mode" "$dir/work/page.pdf" "$SHOTS/desktop-print.png" >"$dir/script.js"
  cat "$HERE/../lib/checks.js" "$HERE/export.js" >>"$dir/script.js"
  (cd "$dir/work" && HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
     XDG_RUNTIME_DIR="$dir/run" timeout 80 xvfb-run -a dbus-run-session -- "$DRIVER" --timeout 60 \
     --dialog-answer "$dir/work/page.pdf" --script "$dir/script.js" >"$dir/out.txt" 2>"$dir/err.txt")
  local rc=$? out
  out="$(tail -1 "$dir/out.txt" 2>/dev/null)"
  if [[ $rc -ne 0 ]] || ! node -e 'const r = JSON.parse(JSON.parse(process.argv[1])); process.exit(r.failures.length ? 1 : 0)' "$out" 2>/dev/null; then
    fail "$mode: window (exit $rc)" "result: $out"
    grep -v -e dbus-daemon -e portal -e pw.conf -e SpiRegistry -e '^$' -e Authorization "$dir/err.txt" | tail -6
    return
  fi
  local pdf="$dir/work/page.pdf" size text
  # Points, rounded: A4 is 595.28 × 841.89.
  size="$(pdfinfo "$pdf" 2>&1 | awk '/^Page size:/ { printf "%d x %d", $3 + 0.5, $5 + 0.5 }')"
  text="$(pdftotext "$pdf" - 2>&1 | tr -s ' \n' '  ')"
  local want="595 x 842"
  [[ $mode == landscape ]] && want="842 x 595"
  [[ "$size" == "$want" ]] || fail "$mode: page size" "got $size, want $want"
  [[ "$text" == *"Welcome to Velkora Notes"* ]] || fail "$mode: title in the text" "$text"
  [[ "$text" == *"Write anything here"* ]] || fail "$mode: first paragraph in the text" "$text"
}

export_pdf portrait
export_pdf landscape
if [[ $failed == 0 ]]; then echo "notes-desktop-pdf: passed"; else echo "notes-desktop-pdf: FAILED"; fi
exit $failed
