#!/usr/bin/env bash
# Window tests: the real application under Xvfb (and a session bus where
# the single instance matters), each case in folders of its own.
# run.sh APP DRIVER
set -uo pipefail
APP="$(realpath "$1")"
DRIVER="$(realpath "$2")"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SHOTS="${E2E_SHOTS:-$PWD/build/e2e-shots}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0"
# No accessibility bus: its daemon writes to standard output.
export NO_AT_BRIDGE=1

. "$HERE/../cases.sh"

# script FILE: FILE with the case's constants in front.
script() {
  printf 'const DIR = %s;\nconst SHOT = %s;\n' "\"$CASE\"" "\"$SHOTS/shell/start.png\"" >"$CASE/script.js"
  cat "$1" >>"$CASE/script.js"
  echo "$CASE/script.js"
}


drive() {  # drive SCRIPT [args...]: runs the driver in the case's work folder
  local s="$1"
  shift
  (cd "$CASE/work" && timeout 100 xvfb-run -a dbus-run-session -- "$DRIVER" --timeout 40 --script "$s" "$@" \
     >"$CASE/out.txt" 2>"$CASE/err.txt")
  echo $?
}

mkdir -p "$SHOTS/shell"

fresh
rc=$(drive "$(script "$HERE/transport.js")")
expect "transport: exit" "$rc" 0
expect "transport: failed checks" "$(result "$CASE/out.txt")" "[]"
expect "transport: screenshot" "$(test -s "$SHOTS/shell/start.png" && echo yes)" yes

fresh
mkdir -p "$CASE/data/app.velkora.notes"
printf '{"url": "http://nas:8080", "allowHttp": true}' >"$CASE/data/app.velkora.notes/relay.json"
rc=$(drive "$(script "$HERE/relay.js")")
expect "relay: exit" "$rc" 0
expect "relay: policy and setting" "$(result "$CASE/out.txt")" \
  '{"after":"http://nas:8080","before":{"allowHttp":true,"defaultUrl":"https://relay.velkora.app","url":"http://nas:8080","webBase":"http://nas:8080/notes/","wsUrl":"ws://nas:8080/api/notes/ws"},"policy":"default-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost; connect-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost ws://nas:8080 http://nas:8080 https://report.velkora.app/api/report https://api.anthropic.com https://api.openai.com http://localhost:* http://127.0.0.1:*; script-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost '\''wasm-unsafe-eval'\''; style-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost '\''unsafe-inline'\''; img-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost blob: data:; media-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost blob: data:; font-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost data:; worker-src '\''self'\'' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost blob:; frame-src '\''none'\''; object-src '\''none'\''; base-uri '\''self'\''; form-action '\''none'\''","refused":"not an https:// URL: \"relay.lan\"","saved":"https://relay.lan"}'
expect "relay: saved file" "$(cat "$CASE/data/app.velkora.notes/relay.json")" \
  "$(printf '{\n  "url": "https://relay.lan",\n  "allowHttp": false\n}')"

fresh
printf '# A\n' >"$CASE/work/a.md"
printf 'x' >"$CASE/work/b.txt"
rc=$(drive "$(script "$HERE/launch_args.js")" a.md b.txt missing.md --flag)
expect "launch args: exit" "$rc" 0
expect "launch args: reply" "$(result "$CASE/out.txt")" \
  '{"head":{"failed":[],"files":["a.md"],"unsupported":["b.txt"]},"rest":["# A\n"]}'

fresh
printf 'dropped' >"$CASE/work/dropped.md"
rc=$(drive "$(script "$HERE/file_navigation.js")")
expect "file navigation: exit" "$rc" 0
expect "file navigation: refused" "$(result "$CASE/out.txt")" \
  '{"head":{"failed":[],"files":[],"unsupported":[]},"opened":0,"stayed":true}'

fresh
rc=$(drive "$(script "$HERE/close.js")")
expect "close: window closed at close_now" "$rc" 3
expect "close: two events, the running write finished" "$(ls "$CASE" | grep written)" "written-2"

fresh
rc=$(drive "$(script "$HERE/close_timer.js")")
expect "close timer: window closed" "$rc" 3

fresh
rc=$(drive "$(script "$HERE/restart.js")")
expect "restart: exit" "$rc" 0
expect "restart: the new process ran" "$(result "$CASE/out.txt")" '"restarted"'

fresh
rc=$(drive "$(script "$HERE/store.js")")
expect "store: exit" "$rc" 0
expect "store: loaded after restart" "$(result "$CASE/out.txt")" '{"docs":true,"folders":["/home/Velkora Notes/Road Test"],"records":true}'
expect "store: registry" "$(cat "$CASE/data/app.velkora.notes/notebooks.json")" \
  "$(printf '{\n  "nb-road": "%s"\n}' "$CASE/home/Velkora Notes/Road Test")"

fresh
mkdir -p "$CASE/other"
printf 'second' >"$CASE/other/second.md"
s="$(script "$HERE/handover.js")"
cat >"$CASE/both.sh" <<SH
cd "$CASE/work"
"$DRIVER" --timeout 40 --script "$s" >"$CASE/out.txt" 2>"$CASE/err.txt" &
first=\$!
for i in \$(seq 1 600); do [[ -f "$CASE/ready" ]] && break; sleep 0.05; done
(cd "$CASE/other" && timeout 30 "$APP" second.md >/dev/null 2>"$CASE/second.err"; echo \$? >"$CASE/second.rc")
for i in \$(seq 1 600); do [[ -f "$CASE/ready2" ]] && break; sleep 0.05; done
(cd "$CASE/other" && timeout 30 "$APP" second.md >/dev/null 2>&1; echo \$? >"$CASE/third.rc")
(cd "$CASE/other" && timeout 30 "$APP" >/dev/null 2>&1; echo \$? >>"$CASE/third.rc")
touch "$CASE/done2"
wait \$first
echo \$? >"$CASE/first.rc"
SH
timeout 100 xvfb-run -a dbus-run-session -- bash "$CASE/both.sh" 2>/dev/null
expect "hand-over: second launch exits" "$(cat "$CASE/second.rc" 2>/dev/null)" 0
expect "hand-over: later launches exit" "$(cat "$CASE/third.rc" 2>/dev/null | tr '\n' ' ')" "0 0 "
expect "hand-over: first instance" "$(cat "$CASE/first.rc" 2>/dev/null)" 0
expect "hand-over: files reach the first" "$(result "$CASE/out.txt")" \
  '{"head":{"failed":[],"files":["second.md"],"unsupported":[]},"opened":1}'

fresh
(cd "$CASE/work" && VELKORA_SMOKE_OUT="$CASE/smoke.txt" timeout 100 xvfb-run -a -e "$CASE/xvfb.err" dbus-run-session -- "$APP" --smoke \
   >"$CASE/out.txt" 2>"$CASE/err.txt")
rc=$?
expect "smoke: exit" "$rc" 0
expect "smoke: line" "$(grep "^ok " "$CASE/out.txt")" "ok Velkora Notes 3.14159.0 | Velkora Notes"
expect "smoke: out file" "$(cat "$CASE/smoke.txt")" "ok Velkora Notes 3.14159.0 | Velkora Notes"

echo "$pass passed, $failed failed"
[[ $failed == 0 ]]
