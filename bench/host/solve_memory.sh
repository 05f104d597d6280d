#!/usr/bin/env bash
# Peak RSS of `sat-host solve` (parent and child, each from /proc VmHWM,
# sampled while the run lasts) against the module's own max_memory_usage plus
# the formula's size in the boundary layout (24 bytes per clause record and 4
# per literal).  Generates the instance first.
#
#   bench/host/solve_memory.sh [BUILD_DIR] [NUM_VARIABLES]
#   e.g. bench/host/solve_memory.sh build 1000000
set -euo pipefail
build=${1:-build}
n=${2:-1000000}
tool=$build/bin/sat-host
[[ -x $tool ]] || { echo "missing $tool: build the default preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" generate --seed "$(printf '%064x' 1)" --track "num_variables=$n,clauses_to_variables_permille=4267" \
  -o "$work/instance.cnf"

hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

"$tool" solve --cnf "$work/instance.cnf" --json >"$work/run.json" &
parent=$!
parent_kb=0
child_kb=0
while kill -0 "$parent" 2>/dev/null; do
  kb=$(hwm_kb "$parent")
  [[ -n $kb && $kb -gt $parent_kb ]] && parent_kb=$kb
  for child in $(cat "/proc/$parent/task/$parent/children" 2>/dev/null); do
    kb=$(hwm_kb "$child")
    [[ -n $kb && $kb -gt $child_kb ]] && child_kb=$kb
  done
  sleep 0.05
done
wait "$parent" || true

max_memory=$(grep -o '"max_memory_usage": *[0-9]*' "$work/run.json" | grep -o '[0-9]*$')
clauses=$(awk '/^p cnf/ { print $4; exit }' "$work/instance.cnf")
literals=$((3 * clauses))
formula=$((24 * clauses + 4 * literals))
awk -v n="$n" -v p="$parent_kb" -v c="$child_kb" -v m="$max_memory" -v f="$formula" 'BEGIN {
  larger = (p > c ? p : c) * 1024
  printf "solve n=%d\n", n
  printf "  peak RSS parent %.1f MB, child %.1f MB\n", p * 1024 / 1e6, c * 1024 / 1e6
  printf "  module max_memory_usage %.1f MB + formula %.1f MB = %.1f MB\n", m / 1e6, f / 1e6, (m + f) / 1e6
  printf "  larger peak / (max_memory_usage + formula) = %.2fx\n", larger / (m + f)
}'
