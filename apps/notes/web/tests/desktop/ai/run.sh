#!/usr/bin/env bash
# The assistant in the real window: run.sh DRIVER. A display, a session bus
# with an unlocked keyring and home folders of its own; the fake provider on
# 127.0.0.1. Passes when the window script reports no failures, the provider
# got the key, and the key is nowhere in the home folders nor the output.
set -uo pipefail
DRIVER="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
WEB="$(cd "$HERE/../../.." && pwd)"
SHOTS="${E2E_SHOTS:-$PWD/build/e2e-shots}/desktop"
KEY="sk-ant-desktop-check-5d41402abc"
CASE="$(mktemp -d)"
cleanup() {
  [[ -n "${AI_PID:-}" ]] && kill "$AI_PID" 2>/dev/null
  rm -rf "$CASE"
}
trap cleanup EXIT
mkdir -p "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/run" "$CASE/work" "$SHOTS"
chmod 700 "$CASE/run"
export HOME="$CASE/home" XDG_DATA_HOME="$CASE/data" XDG_CONFIG_HOME="$CASE/config"
export XDG_CACHE_HOME="$CASE/cache" XDG_RUNTIME_DIR="$CASE/run" NO_AT_BRIDGE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0"
unset DBUS_SESSION_BUS_ADDRESS

node "$WEB/tests/ai-server/serve.mjs" "The page lists two errands." >"$CASE/ai.txt" &
AI_PID=$!
for _ in $(seq 50); do [[ -s "$CASE/ai.txt" ]] && break; sleep 0.1; done
AI_URL="$(head -1 "$CASE/ai.txt")"

{
  printf 'const SHOT = "%s";\nconst AI_URL = "%s";\nconst KEY = "%s";\n' "$SHOTS/ai-summary.png" "$AI_URL" "$KEY"
  cat "$HERE/assistant.js"
} >"$CASE/script.js"
(cd "$CASE/work" && timeout 80 xvfb-run -a dbus-run-session -- bash -c '
  echo -n "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" --timeout 60 --script "$1"' "$DRIVER" "$CASE/script.js" >"$CASE/out.txt" 2>"$CASE/err.txt")
rc=$?
kill -TERM "$AI_PID"
wait "$AI_PID" 2>/dev/null
AI_PID=

failures=()
out="$(tail -1 "$CASE/out.txt" 2>/dev/null)"
if ! { [[ $rc -eq 0 ]] && node -e 'const r = JSON.parse(JSON.parse(process.argv[1])); process.exit(Array.isArray(r.failures) && r.failures.length === 0 ? 0 : 1)' "$out" 2>/dev/null; }; then
  failures+=("window (exit $rc): $out")
fi
if ! tail -1 "$CASE/ai.txt" | node -e 'let s = ""; process.stdin.on("data", (c) => (s += c)).on("end", () => process.exit(JSON.parse(s).some((r) => r.method === "POST" && r.headers["x-api-key"] === process.argv[1]) ? 0 : 1))' "$KEY"; then
  failures+=("the provider did not get the key")
fi
if grep -rqa -- "$KEY" "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/work" "$CASE/out.txt" "$CASE/err.txt"; then
  failures+=("the key was written outside the keyring: $(grep -rla -- "$KEY" "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/work" "$CASE/out.txt" "$CASE/err.txt" | tr '\n' ' ')")
fi
if [[ ${#failures[@]} -eq 0 ]]; then
  echo "notes-desktop-ai: passed"
  exit 0
fi
echo "notes-desktop-ai: FAILED"
printf '  %s\n' "${failures[@]}"
grep -v -e dbus-daemon -e portal -e pw.conf -e SpiRegistry -e '^$' -e Authorization "$CASE/err.txt" | tail -8
exit 1
