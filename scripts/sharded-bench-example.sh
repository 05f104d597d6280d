#!/usr/bin/env bash
# One batch spread over shards that GNU parallel runs as separate jobs, then
# merged by `sat-host report` into the summary that one unsharded bench
# prints.  Here every shard runs on this machine; with `--sshlogin` (and the
# tool on the other machines) the same parallel line spreads them over many;
# scripts/slurm/ runs the same bench line as a Slurm array job, one task per
# shard, and a Kubernetes indexed job would with its own index as K.
#
#   scripts/sharded-bench-example.sh [bench options]
#
# Without options the batch is a sweep of 50-variable tracks around the
# threshold.  Settings from the environment:
#   SAT_HOST        the tool (default: build/bin/sat-host)
#   SHARDS          how many shards (default: 4)
#   RESULTS         folder for the shards' result files (default: a temporary
#                   folder, removed at the end)
#   REPORT_OPTIONS  more options for report, e.g. "--no-times --plot sweep.png"
set -euo pipefail

sat_host=${SAT_HOST:-build/bin/sat-host}
shards=${SHARDS:-4}
if (($# == 0)); then
  set -- --num-variables 50 --ratios 3.5:5.0:0.25 --seeds 20
fi
if [[ -n ${RESULTS:-} ]]; then
  results=$RESULTS
  mkdir -p "$results"
else
  results=$(mktemp -d)
  trap 'rm -rf "$results"' EXIT
fi

# Each job is one shard: bench --shard K/N writes only its share of the batch.
# {} is the shard number; parallel quotes the arguments for its shell.
parallel --will-cite --halt now,fail=1 --jobs "$shards" \
  "$sat_host" bench "$@" --jobs 1 --progress none --shard "{}/$shards" --out "$results/shard-{}.jsonl" \
  ::: $(seq 0 $((shards - 1))) >/dev/null

# shellcheck disable=SC2086  # REPORT_OPTIONS is a list of words
"$sat_host" report ${REPORT_OPTIONS:-} "$results"/shard-*.jsonl
