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
  # the search tests check every code point against the Unicode data files;
  # the search benchmark compares with SQLite's full-text index
  unicode-data libsqlite3-dev
  # Word model and packages
  libutf8proc-dev libzip-dev zipcmp zipmerge ziptool
  libreoffice-writer-nogui
  # OneNote packages (cabinets); gcab makes test cabinets
  libmspack-dev gcab
  # the sync core's cryptography
  libsodium-dev
  # the desktop window, its embedded front end and the window tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli
  xvfb xauth dbus-daemon imagemagick
  # the system secret store, and a keyring daemon for its tests
  libsecret-1-dev gnome-keyring
  # the PDF checks of printing and the real file chooser under Xvfb
  poppler-utils xdotool
  # the engine's module checked in real pages: chromium, and WebKitGTK
  # through its GObject bindings under a virtual display
  chromium python3-gi gir1.2-webkit2-4.1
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

# The WebAssembly build compiles C libraries from Debian's own sources.
source "$ROOT/scripts/source-package.sh"
fetch_source lz4 bookworm "$ROOT/.deps/lz4"
fetch_source utf8proc bookworm "$ROOT/.deps/utf8proc"
fetch_source zlib bookworm "$ROOT/.deps/zlib"
fetch_source libzip bookworm "$ROOT/.deps/libzip"
# The conversions build their HTML5 and CommonMark parsers from these
# sources (the gumbo fork inside ruby-nokogiri, and cmark-gfm), natively too.
fetch_source ruby-nokogiri trixie "$ROOT/.deps/ruby-nokogiri"
fetch_source cmark-gfm trixie "$ROOT/.deps/cmark-gfm"
fetch_source libmspack bookworm "$ROOT/.deps/libmspack"
fetch_source libsodium bookworm "$ROOT/.deps/libsodium"

# The front end's packages, from the committed lock file.
if [[ ! -d "$ROOT/apps/notes/web/node_modules" ]] ||
   [[ "$ROOT/apps/notes/web/package-lock.json" -nt "$ROOT/apps/notes/web/node_modules/.package-lock.json" ]]; then
  echo "setup: npm ci in apps/notes/web"
  (cd "$ROOT/apps/notes/web" && npm ci --no-audit --no-fund --loglevel=error)
fi
# The script API's benchmark runs Yjs beside the engine, pinned by its lock.
if [[ ! -d "$ROOT/libs/mavo-js/bench/node_modules/yjs" ]]; then
  (cd "$ROOT/libs/mavo-js/bench" && npm ci --no-audit --no-fund --silent)
fi
