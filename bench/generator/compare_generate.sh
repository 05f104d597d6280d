#!/usr/bin/env bash
# `sat-host generate` against the minimal generator (generate_baseline), run
# alternately on the same seed and track; prints the median wall time and the
# peak RSS of each, their ratios, and checks that both wrote the same bytes.
#
#   bench/generator/compare_generate.sh [BUILD_DIR] [NUM_VARIABLES] [RUNS]
#   e.g. bench/generator/compare_generate.sh build 1000000 7
set -euo pipefail
build=${1:-build}
n=${2:-1000000}
runs=${3:-7}
permille=4267
seed=$(printf '%064x' 7)
tool=$build/bin/sat-host
baseline=$build/bin/generate_baseline
for program in "$tool" "$baseline"; do
  [[ -x $program ]] || { echo "missing $program: build the default preset first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Appends "seconds kilobytes" of one run to $1.
measure() {
  local into=$1
  shift
  /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null
  cat "$work/time" >>"$into"
}

for ((i = 0; i < runs; i++)); do
  measure "$work/tool" "$tool" generate --seed "$seed" \
    --track "num_variables=$n,clauses_to_variables_permille=$permille" -o "$work/tool.cnf"
  measure "$work/baseline" "$baseline" "$n" "$permille" "$seed" "$work/baseline.cnf"
done
cmp -s "$work/tool.cnf" "$work/baseline.cnf" || { echo "the two programs wrote different instances" >&2; exit 1; }

median() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
tool_s=$(median "$work/tool" 1)
base_s=$(median "$work/baseline" 1)
tool_kb=$(median "$work/tool" 2)
base_kb=$(median "$work/baseline" 2)
awk -v n="$n" -v runs="$runs" -v ts="$tool_s" -v bs="$base_s" -v tk="$tool_kb" -v bk="$base_kb" 'BEGIN {
  printf "generate n=%d, median of %d alternating runs\n", n, runs
  printf "  sat-host generate   %.3f s  %6.1f MB peak RSS\n", ts, tk / 1024
  printf "  generate_baseline   %.3f s  %6.1f MB peak RSS\n", bs, bk / 1024
  printf "  time ratio %.2fx, RSS ratio %.2fx\n", ts / bs, tk / bk
}'
