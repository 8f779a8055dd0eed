# Shared by the install tests (sourced): the arguments, a private work folder removed at the
# end, and the checks' bookkeeping. Usage: SCRIPT MODE BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
mode=$1 build=$2 src=$3 version=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/zl-install.XXXXXX")
cleanup=("$work")
trap 'rm -rf "${cleanup[@]}"' EXIT

sha_abc=BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD
# Files of the tests and their doubles that must never reach an installed tree or a package.
not_shipped='(test|bus_child|gtest|gmock|uistrings|stripx|wlanapi|winbio|TrueAPI|vcsFPClient|aetpkss1|wifi_tool|bench|fuzz|zephlock(\.exe)?$)'

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_eq WHAT ACTUAL EXPECTED
expect_eq() { [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"; }

# matches GREP-ARGS...: grep -q that reads all its input, so the program writing into the pipe
# never dies of SIGPIPE (which pipefail would count as a failed check).
matches() { grep "$@" >/dev/null; }

# check_host_parts ROOT HOST_PATH: the native-messaging host, its manifests (whose description
# carries the version) and the extension, when the tree builds them.
check_host_parts() {
  local root=$1 host=$2 m
  if [ -e "$build/bin/$(basename "$host")" ]; then
    [ -x "$root/$host" ] || fail "the host is not installed as $host"
    for m in "$root"/share/zlxpcom/manifests/*.json; do
      [ -e "$m" ] || continue
      matches -F "$version" "$m" || fail "$(basename "$m") does not carry the version $version"
      matches -F "$(basename "$host")" "$m" || fail "$(basename "$m") does not name the installed host"
    done
  fi
  if [ -d "$src/addon/extension" ]; then
    [ -d "$root/share/zlxpcom/extension" ] || fail "the extension is not installed"
    if [ -f "$src/addon/extension/manifest.json" ]; then
      cmp -s "$src/addon/extension/manifest.json" "$root/share/zlxpcom/extension/manifest.json" ||
        fail "the installed extension's manifest differs from the source"
    fi
  fi
}

# need PROGRAM: missing fails under CI, skips elsewhere (ctest's skip code 77).
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: $1 is not installed (scripts/setup.sh installs it)" >&2
    exit 1
  fi
  echo "SKIP: $1 is not installed (scripts/setup.sh installs it)"
  exit 77
}

# run_checks MODE...: runs the function named by the mode given on the command line (one of
# MODE...) and reports.
run_checks() {
  local m
  for m in "$@"; do
    if [ "$m" = "$mode" ]; then
      "$mode"
      if [ $failures -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
      fi
      echo "all checks passed"
      exit 0
    fi
  done
  echo "unknown mode $mode" >&2
  exit 2
}
