#!/usr/bin/env bash
# Runs a test binary inside its own session bus with an unlocked gnome-keyring,
# a temporary HOME and XDG_RUNTIME_DIR. When the daemon cannot start, the test
# still runs and skips the cases that need it (TH_SECRET_SERVICE unset).
set -u
test_binary="$1"
shift
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  exec "$test_binary" "$@"
fi

exec dbus-run-session -- bash -c '
  if printf "test-pass" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    # the daemon daemonises; give it a moment to own its bus name
    for _ in $(seq 1 50); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "true"; then
        export TH_SECRET_SERVICE=1
        break
      fi
      sleep 0.1
    done
  fi
  exec "$0" "$@"
' "$test_binary" "$@"
