#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time and reports what it covered.
# The target's own chatter (fault reports on standard error, thousands a
# second) goes to a log beside the corpus; the summary printed here is the
# number of executions, the coverage and the corpus size.  On a failure the
# end of the log and the reproducer's name are printed instead.
#
# Usage: run_fuzzer.sh FUZZER SECONDS WORK_DIR SEED_CORPUS [libFuzzer options...]
set -uo pipefail
fuzzer=$1 seconds=$2 work=$3 seeds=$4
shift 4
[[ -d $seeds ]] && [[ -n $(ls -A "$seeds") ]] || { echo "FAIL: no seed corpus at $seeds"; exit 1; }
name=$(basename "$fuzzer")
found=$work/$name-found
log=$work/$name.log
mkdir -p "$found"
rm -f "$work/$name.summary"
status=0
# New inputs go to the first folder; the checked-in seeds are only read.
(cd "$work" && "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/$name-" "$@" "$found" "$seeds") >"$log" 2>&1 || status=$?
if ((status != 0)); then
  echo "FAIL: exited with status $status; see $log" >"$work/$name.summary"
  echo "FAIL: $name exited with status $status; the end of $log:"
  tail -n 60 "$log"
  ls "$work/$name-"crash-* "$work/$name-"leak-* "$work/$name-"timeout-* "$work/$name-"oom-* 2>/dev/null
  exit 1
fi
{
  grep -E '^#[0-9]+\s+DONE' "$log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log"
  echo "corpus: $(ls "$seeds" | wc -l) seeds, $(ls "$found" | wc -l) new inputs kept in $found"
} | tee "$work/$name.summary"
