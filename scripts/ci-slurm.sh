#!/usr/bin/env bash
# The Slurm path on a real single-node cluster: starts munged, slurmctld and
# slurmd from a fresh scratch folder (its own munge key, socket, state, spool
# and logs; free ports on the loopback address), runs the scripts/slurm array
# job of 4 shards and its report job, and checks:
#   1. the merged summary equals that of the same batch run unsharded;
#   2. after one array task is cancelled while it runs, the report job fails
#      naming the missing runs; submitting that task again with --resume
#      completes the batch, and the summary equals the unsharded one again.
# The daemons are stopped by their pid files whatever the outcome.  Needs
# root: the daemons run as root and munge, which only root can arrange.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd)

if (($(id -u) != 0)); then
  echo "slurm stage: needs root (it starts munged as the munge user and slurmctld/slurmd as root);" \
    "run it as root, as CI does" >&2
  [[ ${CI:-} == true ]] && exit 1
  echo "slurm stage: SKIPPED (not root)"
  exit 0
fi
for tool in munged slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
  command -v "$tool" >/dev/null || { echo "slurm stage: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

# The build's output stays visible: a failing build must say why.
cmake --preset default
cmake --build --preset default
sat_host=$project/build/bin/sat-host

scratch=$(mktemp -d /tmp/brenmar-slurm.XXXXXX)
chmod 755 "$scratch"
export SLURM_CONF=$scratch/slurm.conf
unset SLURM_JOB_ID SLURM_ARRAY_JOB_ID  # when CI itself runs inside a Slurm job

stop_daemons() {
  local status=$?
  for pid_file in "$scratch"/slurmd.pid "$scratch"/slurmctld.pid "$scratch"/munge/munged.pid; do
    [[ -s $pid_file ]] || continue
    local pid
    pid=$(<"$pid_file")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if ((status != 0)); then
    for log in "$scratch"/*.log "$scratch"/results*/*.log; do
      [[ -f $log ]] && { echo "--- $log"; tail -n 30 "$log"; }
    done
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap stop_daemons EXIT

# munged with a key of its own, as the munge user.
mkdir "$scratch/munge"
dd if=/dev/urandom of="$scratch/munge/munge.key" bs=1024 count=1 status=none
chown -R munge:munge "$scratch/munge"
# Clients reach the socket through the folder.
chmod 711 "$scratch/munge"
chmod 400 "$scratch/munge/munge.key"
socket=$scratch/munge/munge.socket
runuser -u munge -- munged --key-file="$scratch/munge/munge.key" --socket="$socket" \
  --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/munge/munged.log" \
  --seed-file="$scratch/munge/munged.seed"
munge --socket="$socket" -n | unmunge --socket="$socket" >/dev/null

# Two free ports on the loopback address.
free_port() {
  local port
  for port in $(shuf -i 20000-59999 -n 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  echo "no free port found" >&2
  return 1
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [[ $slurmd_port == "$ctld_port" ]]; do slurmd_port=$(free_port); done

node=$(hostname -s)
mkdir "$scratch/state" "$scratch/spool"
cat >"$SLURM_CONF" <<CONF
ClusterName=brenmar-ci
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
KillWait=10
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
NodeName=$node NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"

wait_for() {  # wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || { echo "slurm stage: timed out waiting for $what" >&2; return 1; }
    sleep 0.2
  done
}
node_idle() { [[ $(sinfo -h -n "$node" -o %T 2>/dev/null) == idle ]]; }
wait_for 30 "the node to be idle" node_idle
echo "slurm stage (${SECONDS} s): the node is idle"

job_state() { scontrol -o show job "$1" | grep -o 'JobState=[A-Z_]*' | head -1 | cut -d= -f2; }
job_exit() { scontrol -o show job "$1" | grep -o ' ExitCode=[0-9:]*' | head -1 | cut -d= -f2; }
job_done() { [[ $(job_state "$1") =~ ^(COMPLETED|FAILED|CANCELLED|TIMEOUT|NODE_FAIL|OUT_OF_MEMORY)$ ]]; }

# The summary of a batch run unsharded on this machine, for comparison.
unsharded() {  # unsharded BENCH OPTIONS...
  "$sat_host" bench "$@" --no-times --progress none --jobs 4 | sed -n '/^track /,$p'
}

# A config for a batch of the stage's own: the example config, with the
# stage's tool, results folder, one core a task, a summary without times,
# and, when given, other bench options.
write_config() {  # write_config RESULTS [BENCH OPTIONS...]
  local results=$1
  shift
  local file
  file=$scratch/$(basename "$results").conf
  {
    echo "source $project/scripts/slurm/batch.conf"
    echo "SAT_HOST=$sat_host"
    echo "RESULTS=$results"
    echo "CPUS_PER_TASK=1"
    echo "REPORT_OPTIONS=(--no-times)"
    (($#)) && echo "BENCH_OPTIONS=($*)"
  } >"$file"
  echo "$file"
}

check_summary() {  # check_summary RESULTS EXPECTED: the merged summary table is the unsharded one
  # The table from its header on: the lines above it (the machine) are not
  # part of what the shards must agree on.
  local merged
  merged=$(sed -n '/^track /,$p' "$1/summary.txt")
  if [[ $merged != "$2" ]]; then
    echo "slurm stage: the merged summary in $1 differs from the unsharded one" >&2
    diff <(echo "$2") <(echo "$merged") >&2 || true
    return 1
  fi
}

# 1. The example batch, as scripts/slurm/batch.conf gives it.
config=$(write_config "$scratch/results")
# shellcheck source=/dev/null
expected=$(source "$config" && ((SHARDS == 4)) && unsharded "${BENCH_OPTIONS[@]}")
mapfile -t jobs < <(scripts/slurm/submit.sh "$config")
wait_for 90 "the report job" job_done "${jobs[1]}"
[[ $(job_state "${jobs[1]}") == COMPLETED ]] || { echo "report job: $(job_state "${jobs[1]}")" >&2; exit 1; }
check_summary "$scratch/results" "$expected"
echo "slurm stage (${SECONDS} s): the example's 4 array tasks and its report job agree with the unsharded batch"

# 2. A batch with enough work that a task runs for seconds, so that task 1
# is cancelled while it runs: once its shard file has a line.
batch=(--num-variables 1000 --ratios 3.0:6.0:0.1 --seeds 60)
expected=$(unsharded "${batch[@]}")
config=$(write_config "$scratch/results-cancelled" "${batch[@]}")
mapfile -t jobs < <(scripts/slurm/submit.sh "$config")
shard_started() { [[ -s $scratch/results-cancelled/shard-1.jsonl ]]; }
wait_for 60 "a line in shard 1" shard_started
scancel "${jobs[0]}_1"
wait_for 90 "the report job" job_done "${jobs[1]}"
[[ $(job_state "${jobs[0]}_1") == CANCELLED ]] || { echo "task 1: $(job_state "${jobs[0]}_1")" >&2; exit 1; }
[[ $(job_state "${jobs[1]}") == FAILED && $(job_exit "${jobs[1]}") == 1:0 ]] ||
  { echo "report job of the incomplete batch: $(job_state "${jobs[1]}") $(job_exit "${jobs[1]}")" >&2; exit 1; }
report_log=$scratch/results-cancelled/report-${jobs[1]}.log
grep -q 'incomplete batch: .* are missing: indices .* (shard 1/4)' "$report_log" ||
  { echo "the report does not name the missing runs:" >&2; cat "$report_log" >&2; exit 1; }
lines=$(wc -l <"$scratch/results-cancelled/shard-1.jsonl")
grep -h 'stopped by a signal' "$scratch/results-cancelled/bench-${jobs[0]}_1.log" || true
if grep -q '"outcome":"crashed"' "$scratch/results-cancelled/shard-1.jsonl"; then
  echo "slurm stage: the cancel left runs recorded as crashed" >&2
  exit 1
fi
echo "slurm stage (${SECONDS} s): cancelled task 1 after $lines of its runs; the report names the rest: $(grep -o '[0-9]* of [0-9]* runs' "$report_log")"

mapfile -t jobs < <(scripts/slurm/submit.sh "$config" --resume 1)
wait_for 90 "the report job after --resume" job_done "${jobs[1]}"
[[ $(job_state "${jobs[1]}") == COMPLETED ]] || { echo "report job after --resume: $(job_state "${jobs[1]}")" >&2; exit 1; }
check_summary "$scratch/results-cancelled" "$expected"
echo "slurm stage (${SECONDS} s): task 1 submitted again with --resume completes the batch; the summary equals the unsharded one"
