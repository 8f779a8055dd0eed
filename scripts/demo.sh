#!/usr/bin/env bash
# The library's main job, to watch: builds the native library and runs a demonstration through
# zlctl, which loads libzlxpcom.so by file name and calls its exports as the add-on's script does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)" --target zlxpcom zlctl >/dev/null
exec build/linux/bin/zlctl --lib build/linux/bin/libzlxpcom.so demo
