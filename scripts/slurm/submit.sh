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
# CONFIG defaults to scripts/slurm/batch.conf.  Every setting it must give is
# checked before anything is submitted; the jobs read a copy of the settings
# kept in RESULTS (submitted-XXXXXX.conf), not CONFIG itself.  Prints the
# array job's id and the report job's id, one a line.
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
refuse() { echo "$config: $*" >&2; exit 2; }
for setting in SHARDS CPUS_PER_TASK; do
  [[ ${!setting:-} =~ ^[1-9][0-9]*$ ]] || refuse "$setting must be a whole number from 1"
done
[[ -n ${SAT_HOST:-} ]] || refuse "SAT_HOST must name the tool"
[[ -f $SAT_HOST && -x $SAT_HOST ]] || refuse "SAT_HOST $SAT_HOST is not an executable file (from $(pwd))"
[[ -n ${RESULTS:-} ]] || refuse "RESULTS must name the results folder"
is_array() { [[ $(declare -p "$1" 2>/dev/null) == "declare -a"* ]]; }
if ! is_array BENCH_OPTIONS || ((${#BENCH_OPTIONS[@]} == 0)); then
  refuse "BENCH_OPTIONS must be an array of bench options, e.g. (--num-variables 100 --ratios 4:4.5:0.25)"
fi
for setting in REPORT_OPTIONS SBATCH_OPTIONS; do
  declare -p "$setting" >/dev/null 2>&1 || eval "$setting=()"
  is_array "$setting" || refuse "$setting must be an array, e.g. $setting=()"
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
# The tasks and the report job read the batch as it was submitted: a copy
# of every setting, resolved now (whatever files the config sources), so that
# an edit of the config after this cannot change a queued batch.
submitted=$(mktemp --suffix=.conf "$RESULTS/submitted-XXXXXX")
submitted=$(cd "$(dirname "$submitted")" && pwd)/$(basename "$submitted")
{
  echo "# The settings of $config as submitted on $(date -u +%Y-%m-%dT%H:%M:%SZ)."
  declare -p SHARDS CPUS_PER_TASK SAT_HOST RESULTS BENCH_OPTIONS REPORT_OPTIONS SBATCH_OPTIONS
} >"$submitted"
chmod 644 "$submitted"

bench_job=$(sbatch --parsable "${SBATCH_OPTIONS[@]}" "${array[@]}" --cpus-per-task="$CPUS_PER_TASK" \
  --job-name=sat-host-bench --output="$RESULTS/bench-%A_%a.log" \
  "$here/bench-task.sbatch" "$submitted" "${task_options[@]}")
bench_job=${bench_job%%;*}
report_job=$(sbatch --parsable "${SBATCH_OPTIONS[@]}" --dependency="afterany:$bench_job" \
  --job-name=sat-host-report --output="$RESULTS/report-%j.log" \
  "$here/report.sbatch" "$submitted")
report_job=${report_job%%;*}
echo "$bench_job"
echo "$report_job"
