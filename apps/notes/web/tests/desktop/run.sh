#!/usr/bin/env bash
# One desktop check: run.sh DRIVER SCRIPT. The script runs in the real window
# through the driver, in a display, a session bus and home folders of its
# own; it returns JSON {failures: [text]} and passes when there are none.
set -uo pipefail
DRIVER="$(realpath "$1")"
SCRIPT="$(realpath "$2")"
NAME="$(basename "$SCRIPT" .js)"
SHOTS="${E2E_SHOTS:-$PWD/build/e2e-shots}/desktop"
CASE="$(mktemp -d)"
trap 'rm -rf "$CASE"' EXIT
mkdir -p "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/run" "$CASE/work" "$SHOTS" "$SHOTS/../editor"
chmod 700 "$CASE/run"
export HOME="$CASE/home" XDG_DATA_HOME="$CASE/data" XDG_CONFIG_HOME="$CASE/config"
export XDG_CACHE_HOME="$CASE/cache" XDG_RUNTIME_DIR="$CASE/run" NO_AT_BRIDGE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0"
# A check that names RELAY gets the test relay on 127.0.0.1, its HTTP base in RELAY.
RELAY=""
if grep -qw RELAY "$SCRIPT"; then
  node "$(dirname "$SCRIPT")/../relay/serve.mjs" >"$CASE/relay.txt" 2>&1 &
  RELAY_PID=$!
  trap 'kill "$RELAY_PID" 2>/dev/null; rm -rf "$CASE"' EXIT
  for _ in $(seq 100); do [[ -s "$CASE/relay.txt" ]] && break; sleep 0.1; done
  RELAY="$(head -1 "$CASE/relay.txt")"
fi
prelude() {
  printf 'const SHOT = %s;\nconst RELAY = %s;\n' "\"$SHOTS/$NAME.png\"" "\"$RELAY\"" >"$CASE/script.js"
  cat "$(dirname "${BASH_SOURCE[0]}")/lib/checks.js" >>"$CASE/script.js"
}
prelude
cat "$SCRIPT" >>"$CASE/script.js"
# The files of files/NAME/ are copied beside the window and named on its command line.
ARGS=()
FILES="$(dirname "$SCRIPT")/files/$NAME"
if [[ -d "$FILES" ]]; then
  cp "$FILES"/* "$CASE/work/"
  for f in "$FILES"/*; do ARGS+=("$(basename "$f")"); done
fi
# Inside the session: an unlocked keyring (its file in the case's data
# folder, so a second start finds it), then the driver.
WITH_KEYRING='command -v gnome-keyring-daemon >/dev/null && echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0" "$@"'
(cd "$CASE/work" && timeout 80 xvfb-run -a dbus-run-session -- bash -c "$WITH_KEYRING" "$DRIVER" --timeout 60 --script "$CASE/script.js" "${ARGS[@]}" \
   >"$CASE/out.txt" 2>"$CASE/err.txt")
rc=$?
# A check in two starts: the first part ends by closing the window (exit 3),
# the part in next/ runs on the same folders.
NEXT="$(dirname "$SCRIPT")/next/$NAME.js"
if [[ -f "$NEXT" && $rc -eq 3 ]]; then
  prelude
  cat "$NEXT" >>"$CASE/script.js"
  (cd "$CASE/work" && timeout 80 xvfb-run -a dbus-run-session -- bash -c "$WITH_KEYRING" "$DRIVER" --timeout 60 --script "$CASE/script.js" \
     >"$CASE/out.txt" 2>>"$CASE/err.txt")
  rc=$?
fi
out="$(tail -1 "$CASE/out.txt" 2>/dev/null)"
if [[ $rc -eq 0 ]] && node -e 'const r = JSON.parse(JSON.parse(process.argv[1])); process.exit(Array.isArray(r.failures) && r.failures.length === 0 ? 0 : 1)' "$out" 2>/dev/null; then
  echo "notes-desktop-$NAME: passed"
  exit 0
fi
echo "notes-desktop-$NAME: FAILED (exit $rc)"
echo "  result: $out"
grep -v -e dbus-daemon -e portal -e pw.conf -e SpiRegistry -e '^$' -e Authorization "$CASE/err.txt" | tail -8
exit 1
