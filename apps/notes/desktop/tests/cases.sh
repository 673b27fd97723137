# What the window checks share: fresh home folders for each case, and a
# case's verdict counted in `pass` and `failed`. Sourced by their run.sh.
failed=0
pass=0

fresh() {
  CASE="$(mktemp -d)"
  mkdir -p "$CASE/home" "$CASE/data" "$CASE/config" "$CASE/cache" "$CASE/run" "$CASE/work"
  chmod 700 "$CASE/run"
  export HOME="$CASE/home" XDG_DATA_HOME="$CASE/data" XDG_CONFIG_HOME="$CASE/config"
  export XDG_CACHE_HOME="$CASE/cache" XDG_RUNTIME_DIR="$CASE/run"
}

expect() {
  local name="$1" got="$2" want="$3"
  if [[ "$got" == "$want" ]]; then
    pass=$((pass + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    echo "  got:  $got"
    echo "  want: $want"
    [[ -s "$CASE/xvfb.err" ]] && tail -3 "$CASE/xvfb.err"
    [[ -f "$CASE/err.txt" ]] && grep -v -e dbus-daemon -e portal -e pw.conf -e '^$' -e SpiRegistry "$CASE/err.txt" | tail -5
  fi
}

# The JSON a script printed, its keys sorted.
result() {
  node -e 'const sort = (v) => Array.isArray(v) ? v.map(sort) : v && typeof v === "object" ?
    Object.fromEntries(Object.keys(v).sort().map((k) => [k, sort(v[k])])) : v;
    const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
    try { console.log(JSON.stringify(sort(JSON.parse(lines[lines.length - 1])))); } catch (e) { console.log(lines.join(" | ")); }' "$1"
}
