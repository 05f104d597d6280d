#!/usr/bin/env bash
# Batch throughput of `sat-host bench --cnf-dir uf50-218 --seeds SEEDS` in
# runs per CPU-second (user + system of the tool and every process below it,
# from the kernel's accounting of waited-for children, to the microsecond),
# for each way a batch keeps its runs apart (--isolate run, --isolate worker)
# and, given one, for an earlier sat-host (which has a process per run), at
# --jobs 1 and at --jobs N, N being the CPUs of CPU_LIST.  Every batch runs
# under `taskset -c CPU_LIST`; the settings take turns within each round,
# and the figures are medians over the rounds:
#
#   rate      runs per CPU-second at --jobs 1
#   scaling   runs per CPU-second at --jobs N / at --jobs 1 (1: no loss)
#   ratio     rate / the first setting's rate (worker / run)
#
#   bench/host/compare_batch_scaling.sh BUILD_DIR [ROUNDS] [CPU_LIST] [BEFORE_SAT_HOST] [SEEDS]
#
# ROUNDS defaults to 5, CPU_LIST to the CPUs this shell may run on, SEEDS
# to 20 (100 files: 2000 runs a batch).  On a shared machine give CPU_LIST
# cores nobody else is using; the wall-clock figures are printed beside the
# CPU ones but only the CPU figures are comparable under other load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [ROUNDS] [CPU_LIST] [BEFORE_SAT_HOST] [SEEDS]}
rounds=${2:-5}
cpus=${3:-$(taskset -cp $$ | sed 's/.*: //')}
before=${4:-}
seeds=${5:-20}
tool=$build/bin/sat-host
module=$build/lib/brenmar.so
dir=$here/../../../shared/data/satlib/uf50-218
for file in "$tool" "$module" ${before:+"$before"}; do
  [[ -x $file || -f $file ]] || { echo "missing $file: build the default preset first" >&2; exit 1; }
done
[[ -d $dir ]] || { echo "missing $dir" >&2; exit 1; }
jobs=$(taskset -c "$cpus" nproc)
job_settings=(1)
((jobs == 1)) || job_settings+=("$jobs")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs COMMAND... and prints "CPU-SECONDS WALL-SECONDS" of it and all its
# descendants (each process waits for its own children, so the kernel adds
# their usage up into the tool's children figures).
measure() {
  python3 -c '
import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
wall = time.monotonic() - start
if status != 0:
    sys.exit("failed with status %d: %s" % (status, " ".join(sys.argv[1:])))
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.6f %.6f" % (usage.ru_utime + usage.ru_stime, wall))' "$@"
}

names=(run worker)
commands=("$tool bench --isolate run" "$tool bench --isolate worker")
if [[ -n $before ]]; then
  names+=(before)
  commands+=("$before bench")
fi

echo "uf50-218, $seeds seeds a file; taskset -c $cpus (N = $jobs); $rounds rounds, settings in turn"
for ((round = 1; round <= rounds; round++)); do
  for j in "${job_settings[@]}"; do
    for i in "${!names[@]}"; do
      out=$work/${names[$i]}.$j.jsonl
      rm -f "$out"
      # shellcheck disable=SC2086  # the command is words without quoting
      read -r cpu wall < <(measure taskset -c "$cpus" ${commands[$i]} --module "$module" --cnf-dir "$dir" \
        --seeds "$seeds" --jobs "$j" --progress none --out "$out")
      echo "${names[$i]} $j $(wc -l <"$out") $cpu $wall" >>"$work/samples"
    done
  done
done

awk -v jobs="$jobs" -v order="${names[*]}" '
function median(list,   n, values, i, j, t) {
  n = split(list, values, " ")
  for (i = 2; i <= n; i++) for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
    t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
  }
  return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}
{
  key = $1 " " $2; runs[key] = $3
  cpu_rate[key] = cpu_rate[key] " " $3 / $4
  wall_rate[key] = wall_rate[key] " " $3 / $5
  count[key]++
  # Per-round scaling and ratio, paired within the round.
  if ($2 == 1) one[$1, count[key]] = $3 / $4
  else scaled[$1] = scaled[$1] " " ($3 / $4) / one[$1, count[key]]
}
END {
  n = split(order, setting, " ")
  printf "%-8s %6s %22s %22s %22s %9s %10s\n", "setting", "runs", "runs/CPU-s, jobs 1", \
         "runs/CPU-s, jobs " jobs, "runs/wall-s, jobs " jobs, "scaling", "ratio"
  for (s = 1; s <= n; s++) {
    k = setting[s]
    rate = median(cpu_rate[k " 1"])
    if (s == 1) first = rate
    printf "%-8s %6d %22.0f %22.0f %22.0f %9.3f %10.3f\n", k, runs[k " 1"], rate, median(cpu_rate[k " " jobs]), \
           median(wall_rate[k " " jobs]), median(scaled[k]), rate / first
  }
}' "$work/samples"
