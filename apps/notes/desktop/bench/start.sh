#!/usr/bin/env bash
# Start-up: process start to the first finished load of the page, the
# application (through its driver, with a script that returns at once)
# beside a bare window and web view loading the same embedded page.
# Run inside a display: xvfb-run -a dbus-run-session -- bash start.sh BIN_DIR [RUNS]
set -euo pipefail
BIN="$1"
RUNS="${2:-7}"
export NO_AT_BRIDGE=1
script="$(mktemp)"
echo 'return 1;' >"$script"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
app=$(for i in $(seq "$RUNS"); do timed "$BIN/velkora-notes-driver" --script "$script"; done | median)
bare=$(for i in $(seq "$RUNS"); do timed "$BIN/notes-desktop-start-baseline"; done | median)
echo "start_ms $app baseline_ms $bare x_baseline $(awk -v a="$app" -v b="$bare" 'BEGIN { printf "%.2f", a / b }')"
rm -f "$script"
