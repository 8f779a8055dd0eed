#!/usr/bin/env bash
# Runs every benchmark (bench_aes, bench_xcrypto, bench_bus, bench_nmhost) of the native build with JSON
# output, then writes a Markdown table and a chart of our time over the reference's, one bar
# per path, into build/bench/:
#   build/bench/<program>.json     Google Benchmark's JSON (repetitions, aggregates only)
#   build/bench/report.md          one row per path: ours, the reference, the ratio, the target
#   build/bench/ratios.svg         the same ratios as a chart (and ratios.png)
#
#   scripts/bench.sh                       build, run all, report
#   scripts/bench.sh --baseline DIR        add a "before" column from the JSON files in DIR
#   scripts/bench.sh --report-only         rebuild the report from the JSON already there
#   scripts/bench.sh --publish             also copy the chart and the table to docs/bench/ (README)
#   ZL_BENCH_REPETITIONS=9 scripts/bench.sh     more repetitions (default 5; medians are reported)
#   ZL_BENCH_FILTER=Sha scripts/bench.sh        only benchmarks matching a regex
#
# Repetitions run in random interleaving, so a load that comes and goes (a shared machine) falls
# on both sides of a ratio alike; the report takes the median of the repetitions.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

baseline=""
report_only=0
publish=0
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
    --report-only) report_only=1; shift ;;
    --publish) publish=1; shift ;;
    *) echo "usage: scripts/bench.sh [--baseline DIR] [--report-only] [--publish]" >&2; exit 2 ;;
  esac
done

out="$root/build/bench"
mkdir -p "$out"

# The chart needs Debian's matplotlib (for the system Python); only this script needs it, so it
# installs it itself.
python=/usr/bin/python3
if ! $python -c 'import matplotlib' 2>/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends python3-matplotlib >/dev/null ||
    { $sudo_cmd apt-get update >/dev/null && $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends python3-matplotlib >/dev/null; }
fi

if [ "$report_only" -eq 0 ]; then
  [ -f build/linux/CMakeCache.txt ] || cmake --preset linux >/dev/null
  # bench_bus starts bus_child participants, which are built with the tests.
  cmake --build --preset linux --target bench_aes bench_xcrypto bench_bus bus_child bench_nmhost >/dev/null

  reps=${ZL_BENCH_REPETITIONS:-5}
  filter=${ZL_BENCH_FILTER:-.}
  for program in bench_aes bench_xcrypto bench_bus bench_nmhost; do
    echo "==== $program ($reps repetitions)"
    # The bus benchmarks fix their own iteration counts, which this library's random
    # interleaving does not keep across repetitions: they run their repetitions in a row.
    interleave=true
    [ "$program" != bench_bus ] || interleave=false
    # The host's memory benchmark is one fixed run as well.
    [ "$program" != bench_nmhost ] || interleave=false
    "build/linux/bin/$program" \
      --benchmark_filter="$filter" \
      --benchmark_repetitions="$reps" \
      --benchmark_enable_random_interleaving=$interleave \
      --benchmark_report_aggregates_only=true \
      --benchmark_out="$out/$program.json" --benchmark_out_format=json
  done
  grep -o -w -E 'ssse3|sse4_1|aes|sha_ni|avx2|avx512f|vaes|pclmulqdq' /proc/cpuinfo 2>/dev/null | sort -u | tr '\n' ' ' >"$out/cpu-flags.txt" || true
fi

$python scripts/bench_report.py "$out" ${baseline:+--baseline "$baseline"}
echo "==== report: $out/report.md, chart: $out/ratios.svg"
if [ "$publish" -eq 1 ]; then
  mkdir -p docs/bench
  cp "$out/ratios.svg" "$out/report.md" docs/bench/
  echo "==== copied to docs/bench/"
fi
