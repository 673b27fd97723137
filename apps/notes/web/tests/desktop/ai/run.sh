#!/usr/bin/env bash
# The assistant in the real window: run.sh DRIVER. Twice, each in a display
# and home folders of its own, against the fake provider on 127.0.0.1: with
# a session bus and an unlocked keyring ("keyring"), and with no session bus
# at all ("file"). Passes when the window script reports no failures, the
# provider got the key, and the key is nowhere else: not in the home folders,
# the web view's storage or the output, apart from the 0600 key file of the
# "file" run.
set -uo pipefail
DRIVER="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
WEB="$(cd "$HERE/../../.." && pwd)"
SHOTS="${E2E_SHOTS:-$PWD/build/e2e-shots}/desktop"
KEY="sk-ant-desktop-check-5d41402abc"
mkdir -p "$SHOTS"
failures=()
AI_PID=
CASE=
cleanup() {
  [[ -n "$AI_PID" ]] && kill "$AI_PID" 2>/dev/null
  [[ -n "$CASE" ]] && rm -rf "$CASE"
}
trap cleanup EXIT

run_case() {
  local mode="$1"
  CASE="$(mktemp -d)"
  mkdir -p "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/run" "$CASE/work"
  chmod 700 "$CASE/run"
  node "$WEB/tests/ai-server/serve.mjs" "The page lists two errands." >"$CASE/ai.txt" &
  AI_PID=$!
  for _ in $(seq 50); do [[ -s "$CASE/ai.txt" ]] && break; sleep 0.1; done
  {
    printf 'const SHOT = "%s";\nconst AI_URL = "%s";\nconst KEY = "%s";\nconst KEY_IN_FILE = %s;\n' \
      "$SHOTS/ai-$mode.png" "$(head -1 "$CASE/ai.txt")" "$KEY" "$([[ $mode == file ]] && echo true || echo false)"
    cat "$HERE/assistant.js"
  } >"$CASE/script.js"
  local env=(HOME="$CASE/home" XDG_DATA_HOME="$CASE/data" XDG_CONFIG_HOME="$CASE/config" XDG_CACHE_HOME="$CASE/cache"
    XDG_RUNTIME_DIR="$CASE/run" NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0")
  if [[ $mode == keyring ]]; then
    (cd "$CASE/work" && env -u DBUS_SESSION_BUS_ADDRESS "${env[@]}" timeout 80 xvfb-run -a dbus-run-session -- bash -c '
      echo -n "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      exec "$0" --timeout 60 --script "$1"' "$DRIVER" "$CASE/script.js" >"$CASE/out.txt" 2>"$CASE/err.txt")
  else
    (cd "$CASE/work" && env "${env[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$CASE/no-bus" \
      timeout 80 xvfb-run -a "$DRIVER" --timeout 60 --script "$CASE/script.js" >"$CASE/out.txt" 2>"$CASE/err.txt")
  fi
  local rc=$?
  kill -TERM "$AI_PID"
  wait "$AI_PID" 2>/dev/null
  AI_PID=

  local out
  out="$(tail -1 "$CASE/out.txt" 2>/dev/null)"
  if ! { [[ $rc -eq 0 ]] && node -e 'const r = JSON.parse(JSON.parse(process.argv[1])); process.exit(Array.isArray(r.failures) && r.failures.length === 0 ? 0 : 1)' "$out" 2>/dev/null; }; then
    failures+=("$mode: window (exit $rc): $out")
    failures+=("$(grep -v -e dbus-daemon -e portal -e pw.conf -e SpiRegistry -e '^$' -e Authorization "$CASE/err.txt" | tail -5)")
  fi
  if ! tail -1 "$CASE/ai.txt" | node -e 'let s = ""; process.stdin.on("data", (c) => (s += c)).on("end", () => process.exit(JSON.parse(s).some((r) => r.method === "POST" && r.headers["x-api-key"] === process.argv[1]) ? 0 : 1))' "$KEY"; then
    failures+=("$mode: the provider did not get the key")
  fi
  local file
  file="$(find "$CASE" -name velkora-ai-anthropic.key -print -quit)"
  if [[ $mode == file ]]; then
    if [[ -z "$file" || "$(stat -c %a "$file")" != 600 || "$(cat "$file")" != "$KEY" ]]; then
      failures+=("file: no key file of mode 0600 holding the key (${file:-none})")
    fi
  elif [[ -n "$file" ]]; then
    failures+=("keyring: a key file was written: $file")
  fi
  local leaks
  leaks="$(grep -rla -- "$KEY" "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/work" "$CASE/out.txt" "$CASE/err.txt" | grep -vxF -- "$file")"
  [[ -n "$leaks" ]] && failures+=("$mode: the key was written elsewhere: $(echo "$leaks" | tr '\n' ' ')")
  rm -rf "$CASE" 2>/dev/null || { sleep 1; rm -rf "$CASE"; }
  CASE=
}

run_case keyring
run_case file
if [[ ${#failures[@]} -eq 0 ]]; then
  echo "notes-desktop-ai: passed"
  exit 0
fi
echo "notes-desktop-ai: FAILED"
printf '  %s\n' "${failures[@]}"
exit 1
