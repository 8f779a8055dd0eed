#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (booted once, reporting
# Windows 10). ctest uses this as the cross-compiling emulator.
#   ZL_WINEPREFIX  the prefix (default: build/wineprefix beside the current build tree)
set -euo pipefail
prefix=${ZL_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  # ctest runs tests from inside the build tree; find its top (the folder with CMakeCache.txt).
  d=$(pwd)
  while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ -f "$d/CMakeCache.txt" ] || d=$(pwd)
  prefix="$d/wineprefix"
fi
export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.zl-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    "$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -w 2>/dev/null || wineserver -w 2>/dev/null || true
    touch "$prefix/.zl-ready"
  fi
) 9>"$prefix.lock"

exec "$wine" "$@"
