#!/usr/bin/env bash
# Installs what the build and the tests need; quiet and quick when all is there.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  # toolchain
  cmake ninja-build ccache g++ pkg-config clang-14 libclang-rt-14-dev dpkg-dev
  emscripten nodejs
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # engine (header-only or tiny)
  libexpected-dev libboost-dev libfmt-dev libtsl-hopscotch-map-dev
  libxxhash-dev liblz4-dev lz4 nlohmann-json3-dev
  # benchmarks read the gzipped editing traces
  zlib1g-dev
  # Word model and packages
  libutf8proc-dev libzip-dev zipcmp zipmerge ziptool
  libreoffice-writer-nogui
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The WebAssembly build compiles liblz4 from Debian's own sources.
LZ4_DIR="$ROOT/.deps/lz4"
if [[ ! -f "$LZ4_DIR/lib/lz4frame.c" ]]; then
  echo "setup: fetching the lz4 source package"
  SRC_LIST=/etc/apt/sources.list.d/velkora-src.sources
  if [[ ! -f "$SRC_LIST" ]]; then
    cat >"$SRC_LIST" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
  fi
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get source -qq lz4 >/dev/null 2>&1)
  mkdir -p "$ROOT/.deps"
  rm -rf "$LZ4_DIR"
  mv "$tmp"/lz4-*/ "$LZ4_DIR"
  rm -rf "$tmp"
fi
