#!/bin/sh
# Runs a command on a private session bus with a fresh, unlocked keyring kept in a
# temporary home, so that nothing touches the user's own keyring.
# Exit status 77: the bus or the keyring could not be started here.
set -u

for tool in timeout dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "with_keyring: $tool is not installed"; exit 77; }
done

if [ "${WITH_KEYRING_ON_BUS:-}" != 1 ]; then
  home=$(mktemp -d) || exit 77
  mkdir -m 700 "$home/run" || exit 77
  # The time-out also ends the bus, and with it anything started on it.
  WITH_KEYRING_ON_BUS=1 HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
    timeout -k 5 90 dbus-run-session -- "$0" "$@"
  status=$?
  rm -rf "$home"
  [ "$status" -eq 124 ] && echo "with_keyring: timed out"
  exit "$status"
fi

# An empty line as the password creates the login keyring unlocked.
echo | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
tries=0
until owned; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ] || ! kill -0 "$daemon" 2>/dev/null; then
    echo "with_keyring: gnome-keyring-daemon did not start"
    kill "$daemon" 2>/dev/null
    exit 77
  fi
  sleep 0.1
done

"$@"
status=$?
kill "$daemon" 2>/dev/null
wait "$daemon" 2>/dev/null
exit "$status"
