#!/usr/bin/env bash
# Sharing in the real window: run.sh DRIVER CASE.
# - "meet": the window and a Chromium client meet through the test relay (meet.mjs);
# - "keyfile": no session bus at all, so the device keys go to
#   "device-keys.hex" (0600) and to no keyring, and a restart shares on with them.
set -uo pipefail
DRIVER="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
SHOTS="${E2E_SHOTS:-$PWD/build/e2e-shots}/desktop"
export NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0"
[[ $2 == meet ]] && exec node "$HERE/meet.mjs" "$DRIVER"

. "$HERE/../../../../desktop/tests/cases.sh"
RELAY_PID=
trap '[[ -n "$RELAY_PID" ]] && kill "$RELAY_PID" 2>/dev/null; rm -rf "$CASE"' EXIT
fresh
mkdir -p "$SHOTS"
node "$HERE/../../relay/serve.mjs" >"$CASE/relay.txt" 2>&1 &
RELAY_PID=$!
for _ in $(seq 100); do [[ -s "$CASE/relay.txt" ]] && break; sleep 0.1; done
{
  printf 'const SHOT = "%s";\nconst RELAY = "%s";\n' "$SHOTS/sync-keyfile.png" "$(head -1 "$CASE/relay.txt")"
  cat "$HERE/../lib/checks.js" "$HERE/helpers.js" "$HERE/keyfile.js"
} >"$CASE/script.js"
# All three starts are one driver run: each restart runs the script again.
(cd "$CASE/work" && DBUS_SESSION_BUS_ADDRESS="unix:path=$CASE/no-bus" timeout 80 xvfb-run -a "$DRIVER" --timeout 40 \
   --script "$CASE/script.js" >"$CASE/out.txt" 2>"$CASE/err.txt")
expect "keyfile: exit" "$?" 0
got="$(result "$CASE/out.txt")"
expect "keyfile: failed checks" "$(node -e 'try { console.log(JSON.stringify(JSON.parse(JSON.parse(process.argv[1])).failures)) } catch { console.log(process.argv[1]) }' "$got")" "[]"
file="$(find "$CASE" -name device-keys.hex)"
expect "keyfile: one keys file" "$(grep -c . <<<"$file")" 1
expect "keyfile: mode and size (hex, no line feed)" "$(stat -c '%a %s' "$file" 2>/dev/null)" "600 138"
expect "keyfile: hexadecimal text" "$(grep -cxE '[0-9a-f]{138}' "$file" 2>/dev/null)" 1
expect "keyfile: no keyring, no temporary file" "$(find "$CASE" -path '*keyrings*' -o -name '.device-keys.hex.*')" ""
if ((failed == 0)); then
  echo "notes-desktop-sync-keyfile: passed ($pass checks)"
  exit 0
fi
echo "notes-desktop-sync-keyfile: FAILED"
exit 1
