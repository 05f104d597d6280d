#!/usr/bin/env bash
# scripts/slurm/submit.sh without a cluster: a stand-in sbatch on PATH records
# every submission.  Checks that a batch of N shards asks for array tasks
# 0..N-1 exactly, that a config lacking a required field submits nothing,
# and that the jobs read a copy of the settings that a later edit of the
# config (or of a file it sources) does not change.
#   slurm_submit_test.sh SUBMIT_SH
set -euo pipefail
submit=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/slurm_submit_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "slurm_submit_test: $*" >&2; exit 1; }

mkdir "$scratch/bin"
cat >"$scratch/bin/sbatch" <<'STANDIN'
#!/usr/bin/env bash
# Records its arguments, one submission a line, and answers as --parsable does.
printf '%s\n' "$*" >>"$SBATCH_LOG"
echo "$((1000 + $(wc -l <"$SBATCH_LOG")))"
STANDIN
chmod +x "$scratch/bin/sbatch"
export PATH=$scratch/bin:$PATH SBATCH_LOG=$scratch/sbatch.log
printf '#!/bin/sh\n' >"$scratch/sat-host"
chmod +x "$scratch/sat-host"

cat >"$scratch/common.conf" <<EOF2
BENCH_OPTIONS=(--num-variables 20 --ratios 4:4.5:0.5)
EOF2
write_config() {  # write_config FILE [LINE...]: a whole config, then the lines given
  local file=$1
  shift
  {
    echo "SHARDS=4"
    echo "CPUS_PER_TASK=2"
    echo "SAT_HOST=$scratch/sat-host"
    echo "RESULTS=$scratch/results"
    echo "source $scratch/common.conf"
    echo "REPORT_OPTIONS=()"
    echo "SBATCH_OPTIONS=()"
    printf '%s\n' "$@"
  } >"$file"
}

# 4 shards: array tasks 0-3, then the report job after them.
write_config "$scratch/batch.conf"
mapfile -t jobs < <(cd "$scratch" && "$submit" "$scratch/batch.conf")
[[ ${jobs[*]} == "1001 1002" ]] || fail "submit.sh printed '${jobs[*]}', not the two job ids"
mapfile -t submitted <"$SBATCH_LOG"
((${#submitted[@]} == 2)) || fail "${#submitted[@]} submissions, not 2"
[[ " ${submitted[0]} " == *" --array=0-3 "* ]] || fail "4 shards asked for: ${submitted[0]}"
[[ " ${submitted[1]} " == *" --dependency=afterany:1001 "* ]] || fail "the report job: ${submitted[1]}"

# Both jobs read the same copy, kept in the results folder, which holds the
# settings as they were; an edit afterwards changes the config, not the copy.
settings=${submitted[0]##* }
[[ ${submitted[1]##* } == "$settings" ]] || fail "the jobs read different settings: ${submitted[*]}"
[[ $settings == "$scratch/results/"* && -f $settings ]] || fail "no copy in the results folder: $settings"
write_config "$scratch/batch.conf" "SHARDS=5"
echo "BENCH_OPTIONS=(--num-variables 999)" >"$scratch/common.conf"
(
  # shellcheck source=/dev/null
  source "$settings"
  ((SHARDS == 4)) || fail "the copy's SHARDS changed to $SHARDS"
  [[ ${BENCH_OPTIONS[*]} == "--num-variables 20 --ratios 4:4.5:0.5" ]] ||
    fail "the copy's BENCH_OPTIONS changed to ${BENCH_OPTIONS[*]}"
)

# Every required field: a config without it (or with a bad value) is
# refused, naming the field, and nothing is submitted.
echo "BENCH_OPTIONS=(--num-variables 20 --ratios 4:4.5:0.5)" >"$scratch/common.conf"
refused() {  # refused FIELD LINE...: the config with LINEs appended
  local field=$1
  shift
  write_config "$scratch/bad.conf" "$@"
  : >"$SBATCH_LOG"
  local status=0 message
  message=$(cd "$scratch" && "$submit" "$scratch/bad.conf" 2>&1 >/dev/null) || status=$?
  ((status == 2)) || fail "without a good $field: exit status $status"
  [[ $message == *"$field"* ]] || fail "without a good $field, the message does not name it: $message"
  [[ ! -s $SBATCH_LOG ]] || fail "without a good $field, sbatch was called: $(<"$SBATCH_LOG")"
}
refused SHARDS "unset SHARDS"
refused SHARDS "SHARDS=0"
refused CPUS_PER_TASK "CPUS_PER_TASK=two"
refused SAT_HOST "unset SAT_HOST"
refused SAT_HOST "SAT_HOST=$scratch/no-such-tool"
refused RESULTS "unset RESULTS"
refused BENCH_OPTIONS "unset BENCH_OPTIONS"
refused BENCH_OPTIONS "BENCH_OPTIONS=()"
refused BENCH_OPTIONS "unset BENCH_OPTIONS" "BENCH_OPTIONS='--seeds 3'"
refused SBATCH_OPTIONS "unset SBATCH_OPTIONS" "SBATCH_OPTIONS=--partition=debug"

echo "slurm_submit_test: passed"
