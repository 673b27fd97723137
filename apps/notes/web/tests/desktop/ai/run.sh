#!/usr/bin/env bash
# The assistant in the real window: run.sh DRIVER. Three cases, each in a
# display and home folders of its own, against the fake provider:
# - "keyring": a session bus with an unlocked keyring;
# - "file": no session bus at all, so the key goes to its 0600 file;
# - "restart": the provider on 127.0.0.2, outside the window's policy until
#   the second start (restart.js, then restart-next.js on the same folders);
# - "local": an OpenAI-compatible server and no key at all.
# Passes when the window scripts report no failures, the provider got the key
# (and in "local" no authorization at all),
# and the key is nowhere else: not in the home folders, the web view's storage
# or the output, apart from the key file of the "file" case. AI_CASES picks
# cases ("restart" alone, say).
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

# script.js for one window script: the constants, the helpers, the script.
compose() {
  local name="$1" out="$2" shot="ai-$MODE"
  [[ $name == *-next ]] && shot="ai-$name"
  {
    printf 'const SHOT = "%s";\nconst AI_URL = "%s";\nconst KEY = "%s";\nconst KEY_IN_FILE = %s;\n' \
      "$SHOTS/$shot.png" "$AI_URL" "$KEY" "$([[ $MODE == file ]] && echo true || echo false)"
    printf '%s\n' "$(cat "$HERE/../lib/checks.js")" "$(cat "$HERE/helpers.js")" "$(cat "$HERE/$name.js")"
  } >"$out"
}

# Its failures, if the last line of out.txt does not report none.
verdict() {
  local rc="$1" what="$2" out
  out="$(tail -1 "$CASE/out.txt" 2>/dev/null)"
  if ! { [[ $rc -eq 0 ]] && node -e 'const r = JSON.parse(JSON.parse(process.argv[1])); process.exit(Array.isArray(r.failures) && r.failures.length === 0 ? 0 : 1)' "$out" 2>/dev/null; }; then
    failures+=("$what (exit $rc): $out")
    failures+=("$(grep -v -e dbus-daemon -e portal -e pw.conf -e SpiRegistry -e '^$' -e Authorization "$CASE/err.txt" | tail -5)")
  fi
}

run_case() {
  MODE="$1"
  local host=127.0.0.1
  [[ $MODE == restart ]] && host=127.0.0.2
  CASE="$(mktemp -d)"
  mkdir -p "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/run" "$CASE/work"
  chmod 700 "$CASE/run"
  local kind=anthropic
  [[ $MODE == local ]] && kind=openai
  node "$WEB/tests/ai-server/serve.mjs" "The page lists two errands." "$host" "$kind" >"$CASE/ai.txt" &
  AI_PID=$!
  for _ in $(seq 50); do [[ -s "$CASE/ai.txt" ]] && break; sleep 0.1; done
  AI_URL="$(head -1 "$CASE/ai.txt")"
  local env=(HOME="$CASE/home" XDG_DATA_HOME="$CASE/data" XDG_CONFIG_HOME="$CASE/config" XDG_CACHE_HOME="$CASE/cache"
    XDG_RUNTIME_DIR="$CASE/run" NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0")
  local rc
  case $MODE in
    keyring | local)
      if [[ $MODE == keyring ]]; then compose summary "$CASE/script.js"; else compose local "$CASE/script.js"; fi
      (cd "$CASE/work" && env -u DBUS_SESSION_BUS_ADDRESS "${env[@]}" timeout 80 xvfb-run -a dbus-run-session -- bash -c '
        echo -n "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        exec "$0" --timeout 60 --script "$1"' "$DRIVER" "$CASE/script.js" >"$CASE/out.txt" 2>"$CASE/err.txt")
      rc=$?
      verdict $rc "$MODE" ;;
    file)
      compose summary "$CASE/script.js"
      (cd "$CASE/work" && env "${env[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$CASE/no-bus" \
        timeout 80 xvfb-run -a "$DRIVER" --timeout 60 --script "$CASE/script.js" >"$CASE/out.txt" 2>"$CASE/err.txt")
      rc=$?
      verdict $rc file ;;
    restart)
      # Both starts in one session, so the keyring keeps the key between them.
      compose restart "$CASE/script.js"
      compose restart-next "$CASE/next.js"
      (cd "$CASE/work" && env -u DBUS_SESSION_BUS_ADDRESS "${env[@]}" timeout 100 xvfb-run -a dbus-run-session -- bash -c '
        echo -n "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        "$0" --timeout 40 --script "$1" >"$3/out.txt"
        rc=$?
        if [[ $rc -ne 3 ]]; then exit $rc; fi
        exec "$0" --timeout 40 --script "$2" >"$3/out.txt"' "$DRIVER" "$CASE/script.js" "$CASE/next.js" "$CASE" 2>"$CASE/err.txt")
      rc=$?
      verdict $rc restart ;;
  esac
  kill -TERM "$AI_PID"
  wait "$AI_PID" 2>/dev/null
  AI_PID=

  # What the provider saw: the key on every request, or in "local" no credentials at all.
  local want="$KEY"
  [[ $MODE == local ]] && want=
  if ! tail -1 "$CASE/ai.txt" | node -e 'let s = ""; process.stdin.on("data", (c) => (s += c)).on("end", () => {
      const posts = JSON.parse(s).filter((r) => r.method === "POST"), want = process.argv[1];
      process.exit(posts.length > 0 && posts.every((r) => (want ? r.headers["x-api-key"] === want : !r.headers["x-api-key"] && !r.headers.authorization)) ? 0 : 1);
    })' "$want"; then
    failures+=("$MODE: the provider did not get the expected credentials")
  fi
  local file
  file="$(find "$CASE" -name velkora-ai-anthropic.key -print -quit)"
  if [[ $MODE == file ]]; then
    if [[ -z "$file" || "$(stat -c %a "$file")" != 600 || "$(cat "$file")" != "$KEY" ]]; then
      failures+=("file: no key file of mode 0600 holding the key (${file:-none})")
    fi
  elif [[ -n "$file" ]]; then
    failures+=("$MODE: a key file was written: $file")
  fi
  local leaks
  leaks="$(grep -rla -- "$KEY" "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/work" "$CASE/out.txt" "$CASE/err.txt" | grep -vxF -- "$file")"
  [[ -n "$leaks" ]] && failures+=("$MODE: the key was written elsewhere: $(echo "$leaks" | tr '\n' ' ')")
  rm -rf "$CASE" 2>/dev/null || { sleep 1; rm -rf "$CASE"; }
  CASE=
}

for c in ${AI_CASES:-keyring file restart local}; do run_case "$c"; done
if [[ ${#failures[@]} -eq 0 ]]; then
  echo "notes-desktop-ai: passed"
  exit 0
fi
echo "notes-desktop-ai: FAILED"
printf '  %s\n' "${failures[@]}"
exit 1
