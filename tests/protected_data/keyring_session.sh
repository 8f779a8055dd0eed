#!/bin/sh
# A private session bus with an unlocked login keyring, for the keyring tests. $1 is a private
# folder for the home, data and runtime folders; $2 the keyring password. Prints "bus <address>"
# once the keyring is open, then runs until its standard input closes; dbus-run-session then
# stops the bus, and the keyring daemon ends with it.
set -eu
root=$1
export HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_CONFIG_HOME="$root/home/.config"
export XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/run" ZL_KEYRING_PASSWORD="$2"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf "%s" "$ZL_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  echo "bus $DBUS_SESSION_BUS_ADDRESS"
  exec cat >/dev/null
' 2>/dev/null
