#!/usr/bin/env bash
# Checks the built library's export table against exports/ZLXPCOM.def:
#   ZLXPCOM.dll   every name at its ordinal (1-92), nothing else, NSModule as data, and only
#                 system DLLs imported (the runtimes are linked in);
#   libzlxpcom.so exactly the same 92 names and nothing else.
set -euo pipefail
lib=$1
def=$2
expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT

# "name @ordinal" lines of the .def; an alias "a = b @n" exports the name a.
awk '$0 ~ /@[0-9]+/ { name=$1; for (i=1;i<=NF;i++) if ($i ~ /^@[0-9]+$/) ord=substr($i,2); print ord, name }' "$def" \
  | sort -n >"$expected"
[ "$(wc -l <"$expected")" -eq 92 ] || { echo "the .def lists $(wc -l <"$expected") exports, not 92"; exit 1; }

case "$lib" in
  *.dll)
    dump=$(x86_64-w64-mingw32-objdump -p "$lib")
    # "[  89] ASOEnableLogging": index from the ordinal base 1.
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk -F'[][]' '/\[ *[0-9]+\]/ { gsub(/ /,"",$2); sub(/^ +/,"",$3); print $2+1, $3 }' \
      | sort -n >"$actual"
    diff -u "$expected" "$actual" || { echo "export table differs from the .def"; exit 1; }
    imports=$(grep -E '^\s*DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)
    for dll in $imports; do
      case "$dll" in
        libstdc++*|libgcc*|libwinpthread*|libcrypto*|libtinyxml*) echo "depends on non-system DLL $dll"; exit 1 ;;
      esac
    done
    echo "ZLXPCOM.dll: 92 exports at their ordinals; imports: $(tr '\n' ' ' <<<"$imports")"
    ;;
  *.so)
    nm -D --defined-only "$lib" | awk '$2 ~ /^[TDRBWV]$/ {print $3}' | sort >"$actual"
    awk '{print $2}' "$expected" | sort | diff -u - "$actual" || { echo "exported names differ"; exit 1; }
    [ "$(nm -D --defined-only "$lib" | awk '$3=="NSModule" {print $2}')" != "T" ] || { echo "NSModule is code, not data"; exit 1; }
    echo "libzlxpcom.so: exactly the 92 public names"
    ;;
esac
