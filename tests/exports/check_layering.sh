#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. Layers, lowest first:
#   base, text < platform < crypto < bus < unlock, desktop < wifi < host
# A file may include its own layer and any lower one; base and text do not include each other.
set -euo pipefail
src=$1
cd "$src"
grep -rnE '^#include "[a-z_]+/' -- */ | awk -F: '
  BEGIN { rank["base"] = 0; rank["text"] = 0; rank["platform"] = 1; rank["crypto"] = 2; rank["bus"] = 3; rank["unlock"] = 4; rank["desktop"] = 4; rank["wifi"] = 5; rank["host"] = 6 }
  {
    split($1, path, "/"); layer = path[1]
    if (!(layer in rank)) { print "unknown layer folder: " layer; bad = 1; next }
    target = $3; sub(/^#include "/, "", target); sub(/\/.*/, "", target)
    if (!(target in rank) || target == layer) next
    if (rank[target] >= rank[layer]) { print $1 ":" $2 " includes " target "/ from " layer "/ (upward)"; bad = 1 }
  }
  END { if (!bad) print "every include points down"; exit bad }'
