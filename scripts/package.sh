#!/usr/bin/env bash
# Builds the packages: the Debian package (Linux) and the zip (Windows, cross-built).
#   scripts/package.sh            both
#   scripts/package.sh linux      build/linux/packages/zlxpcom_<version>_<arch>.deb
#   scripts/package.sh windows    build/windows/packages/zlxpcom-<version>-win64.zip
# Run scripts/setup.sh once first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux windows)
for t in "${targets[@]}"; do
  case $t in
    linux) generator=DEB ;;
    windows) generator=ZIP ;;
    *)
      echo "usage: scripts/package.sh [linux|windows]..." >&2
      exit 2
      ;;
  esac
  cmake --preset "$t" >/dev/null
  cmake --build --preset "$t"
  (cd "build/$t" && cpack -G "$generator")
  ls -1 "build/$t/packages/"*.{deb,zip} 2>/dev/null || true
done
