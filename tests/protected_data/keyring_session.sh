#!/bin/sh
# A private session bus with an unlocked login keyring, for the keyring tests. $1 is a private
# folder for the home, data and runtime folders; $2 the keyring password. Prints "bus <address>"
# once the keyring serves the bus, then runs until its standard input closes, and stops the
# keyring daemon; dbus-run-session then stops the bus.
set -eu
root=$1
export HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_CONFIG_HOME="$root/home/.config"
export XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/run" ZL_KEYRING_PASSWORD="$2"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf "%s" "$ZL_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  # Wait (up to a minute) until the daemon owns the service name, so nothing gets started twice.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ $tries -gt 1200 ] || ! kill -0 $keyring; then kill $keyring; exit 1; fi
    sleep 0.05
  done
  echo "bus $DBUS_SESSION_BUS_ADDRESS"
  cat >/dev/null
  kill $keyring
  wait $keyring || true
' 2>/dev/null
