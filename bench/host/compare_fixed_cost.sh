#!/usr/bin/env bash
# The fixed cost of a run: `sat-host solve` (in a child and in process)
# against a minimal in-process C host making the same call, on uf20-01,
# timed alternately; then the whole run of `sat-host solve` with the
# unmetered module against the search-only figure of solver_bench, with the
# host's phases from solve --json.
#
#   bench/host/compare_fixed_cost.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-200}
data=$here/../../../shared/data/satlib
instance=$data/uf20-91/uf20-01.cnf
[[ -f $instance ]] || { echo "missing $instance" >&2; exit 1; }
tool=$build/bin/sat-host
metered=$build/lib/brenmar.so
unmetered=$build/lib/brenmar-unmetered.so
for file in "$tool" "$build/bin/minimal_host" "$build/bin/time_runs" "$metered" "$unmetered"; do
  [[ -e $file ]] || { echo "missing $file: build the default preset first" >&2; exit 1; }
done

echo "uf20-01, median of $runs alternating runs (ratio to the minimal host)"
"$build/bin/time_runs" "$runs" \
  "$build/bin/minimal_host $metered $instance" \
  "$tool solve --module $metered --cnf $instance" \
  "$tool solve --module $metered --cnf $instance --in-process"

echo
echo "phases of one solve --json on uf20-01:"
"$tool" solve --module "$metered" --cnf "$instance" --json | grep -o '"phase_seconds":{[^}]*}'
