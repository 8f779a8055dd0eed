#!/usr/bin/env bash
# Runs a command with an X display: the caller's, or a private virtual one (Xvfb) started for
# it and stopped afterwards. A BMP named by ZL_SWIPE_SCREENSHOT is also saved as PNG.
# Wine binds a prefix's desktop to the display of the process that started its server, so these
# programs use a prefix of their own (ZL_WINEPREFIX), whose server is let go before the display.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  tmp=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 1 600); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$tmp/display" ] || { echo "no virtual display" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$tmp/display")"
fi
rc=0
"$@" || rc=$?
if [ -n "${ZL_WINEPREFIX:-}" ]; then
  WINEPREFIX="$ZL_WINEPREFIX" /usr/lib/wine/wineserver64 -w 2>/dev/null || WINEPREFIX="$ZL_WINEPREFIX" wineserver -w 2>/dev/null || true
fi
if [ -n "$xvfb" ]; then
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
fi
if [ -n "${ZL_SWIPE_SCREENSHOT:-}" ] && [ "${ZL_SWIPE_SCREENSHOT%.bmp}" != "$ZL_SWIPE_SCREENSHOT" ] &&
  [ -f "$ZL_SWIPE_SCREENSHOT" ]; then
  python3 "$here/bmp_to_png.py" "$ZL_SWIPE_SCREENSHOT" "${ZL_SWIPE_SCREENSHOT%.bmp}.png" || true
fi
exit $rc
