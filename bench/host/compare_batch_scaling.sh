#!/usr/bin/env bash
# Batch throughput of `sat-host bench` on uf50-218 with one job and with
# JOBS jobs: runs per second of wall time, runs per CPU second (user +
# system of the tool and all its processes), and the per-core ratio of the
# two settings.  On a machine with other load the wall figures understate
# what the jobs can do; the CPU figures do not.
#
#   bench/host/compare_batch_scaling.sh [BUILD_DIR] [SEEDS] [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
seeds=${2:-100}
jobs=${3:-8}
tool=$build/bin/sat-host
dir=$here/../../../shared/data/satlib/uf50-218
[[ -x $tool ]] || { echo "missing $tool: build the default preset first" >&2; exit 1; }
[[ -d $dir ]] || { echo "missing $dir" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for j in 1 "$jobs"; do
  rm -f "$work/runs.$j.jsonl"
  /usr/bin/time -o "$work/time.$j" -f '%e %U %S' "$tool" bench --cnf-dir "$dir" --seeds "$seeds" --jobs "$j" \
    --progress none --out "$work/runs.$j.jsonl" >/dev/null 2>&1
  wc -l <"$work/runs.$j.jsonl" >"$work/count.$j"
done
awk -v jobs="$jobs" -v one="$(cat "$work/time.1") $(cat "$work/count.1")" \
  -v many="$(cat "$work/time.$jobs") $(cat "$work/count.$jobs")" 'BEGIN {
  split(one, a, " "); split(many, b, " ")
  per_cpu_1 = a[4] / (a[2] + a[3]); per_cpu_j = b[4] / (b[2] + b[3])
  printf "jobs 1:  %d runs, %.0f runs/s wall, %.0f runs per CPU second\n", a[4], a[4] / a[1], per_cpu_1
  printf "jobs %d: %d runs, %.0f runs/s wall (%.0f per job), %.0f runs per CPU second\n", jobs, b[4], b[4] / b[1],
         b[4] / b[1] / jobs, per_cpu_j
  printf "per-core ratio (CPU) %.2f, (wall) %.2f\n", per_cpu_j / per_cpu_1, (b[4] / b[1] / jobs) / (a[4] / a[1])
}'
