#!/usr/bin/env bash
# What checking a published batch costs: the wall time of `sat-host replay`
# over a results file against that of the `bench` that wrote it, per run,
# for a few batch shapes, measured in one go on this machine.
#
#   bench/certify/replay_cost.sh [SAT_HOST] [JOBS]
#
# SAT_HOST defaults to build/bin/sat-host, JOBS to 4.  Prints one line per
# shape: runs, bench seconds per run, replay seconds per run, and their ratio.
set -euo pipefail

tool=${1:-build/bin/sat-host}
jobs=${2:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null || exit 1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

printf '%-54s %5s %14s %14s %7s\n' track runs bench_s/run replay_s/run ratio
for shape in "num_variables=100,clauses_to_variables_permille=4200 200" \
             "num_variables=2000,clauses_to_variables_permille=4000 64" \
             "num_variables=20000,clauses_to_variables_permille=4200 16"; do
  set -- $shape
  track=$1
  runs=$2
  results="$work/results-$runs.jsonl"
  bench=$(seconds "$tool" bench --track "$track" --seeds "$runs" --jobs "$jobs" --progress none --out "$results")
  replay=$(seconds "$tool" replay "$results" --jobs "$jobs" --progress none)
  awk -v t="$track" -v n="$runs" -v b="$bench" -v r="$replay" \
      'BEGIN { printf "%-54s %5d %14.6f %14.6f %7.2f\n", t, n, b / n, r / n, r / b }'
done
