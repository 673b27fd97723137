#!/usr/bin/env bash
# Files through the dialogs and printing, in the real window under Xvfb:
# scripted dialog answers (a path, a URL with a host, a cancel) and once the
# real chooser, cancelled with Escape. run.sh DRIVER
set -uo pipefail
DRIVER="$(realpath "$1")"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0"
export NO_AT_BRIDGE=1
. "$HERE/../cases.sh"

# drive MODE [driver options...]: files.js with the case's constants in front.
drive() {
  local mode="$1"
  shift
  printf 'const DIR = %s;\nconst MODE = %s;\n' "\"$CASE\"" "\"$mode\"" >"$CASE/script.js"
  cat "$HERE/files.js" >>"$CASE/script.js"
  (cd "$CASE/work" && timeout 80 xvfb-run -a dbus-run-session -- "$DRIVER" --timeout 50 --script "$CASE/script.js" "$@" \
     >"$CASE/out.txt" 2>"$CASE/err.txt")
  echo $?
}

# The JSON the script printed, its keys sorted.
last() { result "$CASE/out.txt"; }

fresh
printf 'old' >"$CASE/work/out.pdf"
chmod 640 "$CASE/work/out.pdf"
rc=$(drive path --dialog-answer "$CASE/work/out.pdf")
expect "path: exit" "$rc" 0
expect "path: replies" "$(last)" '{"flag":true,"opened":{"name":"out.pdf","text":"saved bytes"},"pdf":"out.pdf","saved":"out.pdf"}'
# A4 in points, rounded: 595.28 × 841.89.
expect "path: A4 portrait" "$(pdfinfo "$CASE/work/out.pdf" 2>&1 | awk '/^Page size:/ { printf "%d x %d", $3 + 0.5, $5 + 0.5 }')" "595 x 842"
expect "path: page text" "$(pdftotext "$CASE/work/out.pdf" - 2>&1 | grep -q 'Velkora Notes print check' && echo yes)" yes
expect "path: mode kept" "$(stat -c %a "$CASE/work/out.pdf")" 640
expect "path: nothing beside" "$(ls -A "$CASE/work")" out.pdf

fresh
rc=$(drive host --dialog-answer "file://nas/share/out.pdf")
expect "host: exit" "$rc" 0
expect "host: refused" "$(last)" '{"open":"the dialog returned a non-file path","pdf":"the dialog returned a non-file path","save":"the dialog returned a non-file path"}'

fresh
rc=$(drive cancel --dialog-answer cancel)
expect "cancel: exit" "$rc" 0
expect "cancel: replies" "$(last)" '{"opened":0,"pdf":null,"saved":null}'
expect "cancel: no download" "$(ls -A "$CASE/work")" ""

fresh
rc=$(drive download --dialog-answer "$CASE/work/fetched.txt")
expect "download: exit" "$rc" 0
expect "download: written" "$(last)" '{"written":true}'
expect "download: bytes" "$(cat "$CASE/work/fetched.txt")" "downloaded bytes"

fresh
rc=$(drive chooser)
expect "chooser: exit" "$rc" 0
expect "chooser: Escape cancels" "$(last)" '{"after":"Velkora Notes 3.14159.0","opened":0,"printed":null,"saved":null}'
expect "chooser: no download" "$(ls -A "$CASE/work")" ""

echo "files: $pass passed, $failed failed"
[[ $failed == 0 ]]
