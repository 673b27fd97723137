#!/usr/bin/env bash
# fetch_source NAME SUITE DEST: unpacks the upstream sources of Debian source
# package NAME from SUITE into DEST (once). The deb-src entry is made from the
# archive URIs this machine's own apt configuration already uses.
set -euo pipefail

_velkora_archive_uris() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    # deb822 stanzas: the URIs of those serving the release's main suite
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        deb = 0; suite = 0; uris = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
          if ($i ~ /^Suites:/ && $i ~ /[ \t](bookworm|trixie)([ \t]|$)/) suite = 1
          if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
        }
        if (deb && suite && uris != "") print uris
      }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    awk '$1 == "deb" && ($3 ~ /^(bookworm|trixie)$/) { u = $2; if (u ~ /^\[/) u = $3; print u }' "$f"
  done
}

_velkora_src_list() {
  local list=/etc/apt/sources.list.d/velkora-src.sources
  local uris
  uris="$(_velkora_archive_uris | tr ' ' '\n' | grep -v -- '-security' | grep -v '^$' | sort -u | tr '\n' ' ')"
  if [[ -z "$uris" ]]; then
    echo "setup: no Debian archive found in the apt configuration" >&2
    return 1
  fi
  local want
  want="Types: deb-src
URIs: ${uris% }
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  if [[ ! -f "$list" ]] || [[ "$(cat "$list")" != "$want" ]]; then
    printf '%s\n' "$want" >"$list"
    apt-get update -qq
  fi
}

fetch_source() {
  local name="$1" suite="$2" dest="$3"
  [[ -f "$dest/.fetched" ]] && return 0
  echo "setup: fetching the $name source package ($suite)"
  _velkora_src_list
  local tmp
  tmp="$(mktemp -d)"
  # NAME/SUITE picks the source of a same-named binary package of another
  # suite (ruby-nokogiri), so ask for the suite's source version itself.
  _velkora_src_version() {
    apt-cache madison "$name" | awk -F'|' -v s="$suite" \
      '$3 ~ ("[ /]" s "/") && $3 ~ /Sources/ { gsub(/ /, "", $2); print $2; exit }'
  }
  local version
  version="$(_velkora_src_version)"
  if [[ -z "$version" ]]; then
    apt-get update -qq
    version="$(_velkora_src_version)"
  fi
  [[ -n "$version" ]] || { echo "setup: no $name source in $suite" >&2; return 1; }
  (cd "$tmp" && apt-get source -qq --tar-only --download-only "$name=$version" >/dev/null 2>&1) || {
    echo "setup: could not fetch $name $version" >&2
    return 1
  }
  local tarball
  tarball="$(ls "$tmp"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)"
  [[ -n "$tarball" ]] || tarball="$(ls "$tmp"/*.tar.* | grep -v '\.asc$' | grep -v debian.tar | head -1)"
  mkdir -p "$tmp/x"
  tar -xf "$tarball" -C "$tmp/x"
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  local top
  top="$(find "$tmp/x" -mindepth 1 -maxdepth 1)"
  if [[ "$(echo "$top" | wc -l)" == 1 && -d "$top" ]]; then
    mv "$top" "$dest"
  else
    mv "$tmp/x" "$dest"
  fi
  touch "$dest/.fetched"
  rm -rf "$tmp"
}
