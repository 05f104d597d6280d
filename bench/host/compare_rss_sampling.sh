#!/usr/bin/env bash
# What sampling each run's resident set every 10 ms (--rss-limit) costs a
# batch: runs per CPU second (user + system of the tool and all its
# processes) without and with a limit no run reaches, interleaved, on
# uf50-218 (runs of about a millisecond) and on a track of runs of about
# 0.25 s (sampled throughout).
#
#   bench/host/compare_rss_sampling.sh [BUILD_DIR] [CPUS] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
cpus=${2:-6-9}
rounds=${3:-3}
tool=$build/bin/sat-host
dir=$here/../../../shared/data/satlib/uf50-218
[[ -x $tool ]] || { echo "missing $tool: build the default preset first" >&2; exit 1; }
[[ -d $dir ]] || { echo "missing $dir" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # label, then the batch's arguments
  local label=$1
  shift
  for round in $(seq "$rounds"); do
    for mode in without with; do
      local limit=()
      [[ $mode == with ]] && limit=(--rss-limit 1Gi)
      /usr/bin/time -o "$work/time" -f '%U %S' taskset -c "$cpus" "$tool" bench "$@" -j 4 --progress none \
        --out "$work/runs.jsonl" --force "${limit[@]}" >/dev/null 2>&1
      awk -v label="$label" -v round="$round" -v mode="$mode" -v runs="$(wc -l <"$work/runs.jsonl")" \
        '{ printf "%s round %d %s sampling: %d runs, %.2f CPU-s, %.2f runs per CPU second\n",
           label, round, mode, runs, $1 + $2, runs / ($1 + $2) }' "$work/time"
    done
  done
}

measure uf50-218 --cnf-dir "$dir" --seeds 20
measure long-runs --track num_variables=20000,clauses_to_variables_permille=4100 --seeds 16
