#!/usr/bin/env bash
# Runs the secret-store tests against a real Secret Service: a session bus
# of its own with an unlocked gnome-keyring, HOME in a temporary folder;
# then once more with no session bus at all.
set -euo pipefail
TESTS="$1"
HOME="$(mktemp -d)"
export HOME
trap 'rm -rf "$HOME"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$HOME/run" XDG_DATA_HOME="$HOME/data"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
  echo -n "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  VELKORA_KEYRING_TEST=1 "$0" --gtest_filter=Keyring.RealSecretService' "$TESTS"
VELKORA_NO_BUS_TEST=1 DBUS_SESSION_BUS_ADDRESS="unix:path=$HOME/no-bus" "$TESTS" --gtest_filter=Keyring.NoSessionBus
