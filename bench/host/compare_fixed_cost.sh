#!/usr/bin/env bash
# The fixed cost of a run, every command timed alternately with the others:
# `sat-host solve` (in a child and in process) against a minimal in-process
# C host making the same call, on uf20-01; start-up alone (`sat-host
# --version` against /bin/true); and, on generated instances of 10^3 and
# 10^4 variables, the wall time of `solve --json` against its phases (the
# time outside the call, and how much of the wall time the phases cover).  Given
# a second sat-host (an earlier build, say), each figure is taken for both,
# in the same alternation.  On a loaded machine pin it to one core:
#
#   taskset -c 3 bench/host/compare_fixed_cost.sh [BUILD_DIR] [RUNS] [OTHER_SAT_HOST]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-300}
other=${3:-}
data=$here/../../../shared/data/satlib
instance=$data/uf20-91/uf20-01.cnf
[[ -f $instance ]] || { echo "missing $instance" >&2; exit 1; }
tool=$build/bin/sat-host
metered=$build/lib/brenmar.so
for file in "$tool" "$build/bin/minimal_host" "$build/bin/time_runs" "$metered" ${other:+"$other"}; do
  [[ -e $file ]] || { echo "missing $file: build the default preset first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools=("$tool" ${other:+"$other"})

echo "uf20-01, median of $runs alternating runs (ratio to the minimal host)"
commands=("$build/bin/minimal_host $metered $instance")
for t in "${tools[@]}"; do
  commands+=("$t solve --module $metered --cnf $instance" "$t solve --module $metered --cnf $instance --in-process")
done
"$build/bin/time_runs" "$runs" "${commands[@]}"

echo
echo "start-up: median of $runs alternating runs (subtract the first line)"
commands=(/bin/true)
for t in "${tools[@]}"; do commands+=("$t --version"); done
"$build/bin/time_runs" "$runs" "${commands[@]}"

for n in 1000 10000; do
  echo
  "$tool" generate --seed "$(printf '%064d' 1)" --track "num_variables=$n,clauses_to_variables_permille=4267" \
    -o "$work/n$n.cnf"
  "$here/phase_sum.py" "$runs" "$metered" "$work/n$n.cnf" "${tools[@]}"
done
