#!/usr/bin/env bash
# Runs a batch on a Slurm cluster: one array task per shard, then a report
# job that merges them.  Submit from the folder the config's relative paths
# start from (usually the project folder, on a shared file system).
#
#   scripts/slurm/submit.sh [CONFIG]             the whole batch
#   scripts/slurm/submit.sh [CONFIG] --resume K  task K again, after it failed or
#                                                was cancelled, keeping the lines
#                                                its shard file holds; then a new report
#
# CONFIG defaults to scripts/slurm/batch.conf.  Prints the array job's id and
# the report job's id, one a line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

config=$here/batch.conf
if (($#)) && [[ $1 != --* ]]; then
  config=$1
  shift
fi
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")
# shellcheck source-path=SCRIPTDIR source=batch.conf
source "$config"
for setting in SHARDS CPUS_PER_TASK; do
  [[ ${!setting:-} =~ ^[1-9][0-9]*$ ]] || { echo "$config: $setting must be a whole number from 1" >&2; exit 2; }
done

array=(--array="0-$((SHARDS - 1))")
task_options=()
if (($#)); then
  if [[ $1 != --resume || $# -ne 2 || ! $2 =~ ^[0-9]+$ ]] || (($2 >= SHARDS)); then
    echo "usage: $0 [CONFIG] [--resume K]   (0 <= K < $SHARDS)" >&2
    exit 2
  fi
  array=(--array="$2")
  task_options=(--resume)
fi
mkdir -p "$RESULTS"

bench_job=$(sbatch --parsable "${SBATCH_OPTIONS[@]}" "${array[@]}" --cpus-per-task="$CPUS_PER_TASK" \
  --job-name=sat-host-bench --output="$RESULTS/bench-%A_%a.log" \
  "$here/bench-task.sbatch" "$config" "${task_options[@]}")
bench_job=${bench_job%%;*}
report_job=$(sbatch --parsable "${SBATCH_OPTIONS[@]}" --dependency="afterany:$bench_job" \
  --job-name=sat-host-report --output="$RESULTS/report-%j.log" \
  "$here/report.sbatch" "$config")
report_job=${report_job%%;*}
echo "$bench_job"
echo "$report_job"
