#!/usr/bin/env bash
# How much a batch's timings are inflated when it starts more jobs than the
# CPUs it may run on: the median over runs of wall ÷ CPU (seconds over user
# + system) with the default --jobs of BEFORE_TOOL (one per core of the
# machine, say) and of TOOL (the CPUs allowed), both started under
# `taskset -c CPUS`, interleaved.  The runs take about 0.25 s each, so
# that the workers compete for the CPUs.
#
#   bench/host/compare_oversubscription.sh BEFORE_TOOL [TOOL] [CPUS] [ROUNDS]
set -euo pipefail
before=${1:?the tool to compare with}
tool=${2:-build/bin/sat-host}
cpus=${3:-6-9}
rounds=${4:-2}
module=$(dirname "$tool")/../lib/brenmar.so
track=num_variables=20000,clauses_to_variables_permille=4100
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median_ratio() {
  python3 -c '
import json, statistics, sys
ratios = []
for line in open(sys.argv[1]):
    run = json.loads(line)
    ratios.append(run["seconds"] / (run["user_seconds"] + run["system_seconds"]))
print(f"median wall/cpu {statistics.median(ratios):.3f} over {len(ratios)} runs")' "$1"
}

for round in $(seq "$rounds"); do
  for name in before after; do
    program=$tool
    [[ $name == before ]] && program=$before
    taskset -c "$cpus" "$program" bench --module "$module" --track "$track" --seeds 40 --progress none \
      --out "$work/$name.jsonl" --force >"$work/$name.txt" 2>&1
    echo "$name round $round: $(grep -o '[0-9]* job(s)' "$work/$name.txt"), $(median_ratio "$work/$name.jsonl")"
  done
done
