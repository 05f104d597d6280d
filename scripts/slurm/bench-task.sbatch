#!/usr/bin/env bash
# One array task of a batch: shard $SLURM_ARRAY_TASK_ID of the SHARDS that
# the batch's config gives (never SLURM_ARRAY_TASK_COUNT, which is 1 for a
# task submitted again on its own).  Submitted by submit.sh:
#   sbatch --array=0-(SHARDS-1) --cpus-per-task=N bench-task.sbatch SETTINGS [--resume]
# SETTINGS is the copy of the batch's settings that submit.sh keeps in the
# results folder, so that an edit of the config cannot change a queued task.
# --resume (for a task submitted again) keeps the lines its shard file holds
# and runs only the runs it lacks.
set -euo pipefail
config=$1
shift
# shellcheck source-path=SCRIPTDIR source=batch.conf
source "$config"

task=${SLURM_ARRAY_TASK_ID:?run this as an array task of sbatch --array}
if ((task >= SHARDS)); then
  echo "array task $task is beyond the $SHARDS shards of $config" >&2
  exit 2
fi
exec "$SAT_HOST" bench "${BENCH_OPTIONS[@]}" --progress lines \
  --shard "$task/$SHARDS" --jobs "${SLURM_CPUS_PER_TASK:-1}" --out "$RESULTS/shard-$task.jsonl" "$@"
