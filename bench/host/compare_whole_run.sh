#!/usr/bin/env bash
# The host's share of a whole run: the wall time of `sat-host solve` with the
# unmetered module (median of alternating runs) against the search-only time
# of solver_bench (BM_WholeSearch) on the very instance that benchmark uses,
# with the host's phases from solve --json.
#
#   bench/host/compare_whole_run.sh [BUILD_DIR] [RUNS] [NUM_VARIABLES...]
#   e.g. bench/host/compare_whole_run.sh build 7 10000 100000
set -euo pipefail
build=${1:-build}
runs=${2:-7}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 100000)
tool=$build/bin/sat-host
for file in "$tool" "$build/bin/solver_bench" "$build/bin/time_runs" "$build/lib/brenmar-unmetered.so"; do
  [[ -e $file ]] || { echo "missing $file: build the default preset first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for n in "${sizes[@]}"; do
  # solver_bench's instance: seed byte i is (31 n + i) mod 256.
  seed=""
  for ((i = 0; i < 32; i++)); do seed+=$(printf '%02x' $(((31 * n + i) % 256))); done
  "$tool" generate --seed "$seed" --track "num_variables=$n,clauses_to_variables_permille=4267" -o "$work/$n.cnf"
  search_ms=$("$build/bin/solver_bench" --benchmark_filter="BM_WholeSearch/$n\$" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median/ { print $3 }')
  whole=$("$build/bin/time_runs" "$runs" "$tool solve --module $build/lib/brenmar-unmetered.so --cnf $work/$n.cnf" |
    awk '{ print $1 }')
  phases=$("$tool" solve --module "$build/lib/brenmar-unmetered.so" --cnf "$work/$n.cnf" --json |
    grep -o '"phase_seconds":{[^}]*}')
  awk -v n="$n" -v s="$search_ms" -v w="$whole" -v p="$phases" 'BEGIN {
    printf "n=%d: whole run %.4f s, search alone %.4f s, outside the search %.1f%%\n", n, w, s / 1000, 100 * (w - s / 1000) / w
    printf "  %s\n", p
  }'
done
