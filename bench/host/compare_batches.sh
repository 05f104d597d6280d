#!/usr/bin/env bash
# sat-host compare on real batches.
#
# The main job's batch (1000 variables, clauses per variable 3.0 to 6.0 in
# steps of 0.1, 50 seeds: 1,550 runs) is compared with the same batch under
# the per-block twin of the module (every figure equal: every pair exact, no
# flag) and under a fuel budget, the batch's median fuel, that stops about
# half the runs; each comparison's time and peak memory, and how long
# headless chromium takes to load the second one's page.  Then the scale:
# two batches of 10^5 runs (two tracks of 50,000 seeds, the second under a
# fuel budget) compared at 10^4, 5 x 10^4 and 10^5 lines each, whose time
# and memory per line should stay flat.
#
#   bench/host/compare_batches.sh [BUILD_DIR] [JOBS]
set -euo pipefail
build=${1:-build}
jobs=${2:-6}
tool=$build/bin/sat-host
twin=$build/lib/brenmar-per-block.so
[[ -x $tool && -f $twin ]] || { echo "missing $tool or $twin: build the default preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

batch() {  # OUT ARGS...: one batch, its result lines in OUT
  local out=$1
  shift
  "$tool" bench --jobs "$jobs" --progress none --solutions none --out "$work/$out" "$@" >/dev/null
}

# Runs sat-host compare ARGS... under /usr/bin/time; prints "seconds peak_kb".
timed_compare() {
  /usr/bin/time -o "$work/time" -f '%e %M' "$tool" compare "$@" >"$work/compare.out" 2>"$work/compare.err"
  cat "$work/time"
}

main_job=(--num-variables 1000 --ratios 3.0:6.0:0.1 --seeds 50)
batch main.jsonl "${main_job[@]}"
batch twin.jsonl "${main_job[@]}" --module "$twin"
median=$(python3 -c '
import json, sys
fuel = sorted(json.loads(l)["fuel_used"] for l in open(sys.argv[1]) if l.strip() and json.loads(l)["fuel_used"] is not None)
print(fuel[(len(fuel) - 1) // 2])' "$work/main.jsonl")
batch budget.jsonl "${main_job[@]}" --fuel "$median"

read -r seconds kb < <(timed_compare "$work/main.jsonl" "$work/twin.jsonl" --label main --label per-block --same-build)
rows=$(grep -c ' all  same ' "$work/compare.out" || true)
flags=$(grep -cE '^[0-9]+ flags?:' "$work/compare.out" || true)
echo "main job against the per-block twin: $rows exact pairs, $flags flag lines; $seconds s, peak $kb KB"

read -r seconds kb < <(timed_compare "$work/main.jsonl" "$work/budget.jsonl" --label main --label "fuel $median" \
  --html "$work/page.html" --csv "$work/runs.csv" --plot "$work/plots.png")
stopped=$(grep -c 'out_of_fuel' "$work/runs.csv" || true)
echo "main job against a fuel budget of $median ($stopped runs out of fuel): $seconds s with page, CSV and plots," \
  "peak $kb KB; page $(stat -c %s "$work/page.html") bytes"
read -r seconds kb < <(timed_compare "$work/main.jsonl" "$work/budget.jsonl")
echo "  the same, text only: $seconds s, peak $kb KB"
chromium=${BRENMAR_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [[ -n $chromium ]]; then
  sandbox=()
  [[ $(id -u) == 0 ]] && sandbox=(--no-sandbox)
  start=$(date +%s.%N)
  timeout 120 "$chromium" --headless --disable-gpu "${sandbox[@]}" --user-data-dir="$work/profile" --dump-dom \
    "file://$work/page.html" >"$work/dom.html" 2>/dev/null
  end=$(date +%s.%N)
  echo "  chromium loads the page and runs its script in $(echo "$end - $start" | bc) s (start-up included);" \
    "$(grep -c '<tr data-solved' "$work/dom.html") run rows in its DOM"
fi

tracks=(--track num_variables=20,clauses_to_variables_permille=4000
        --track num_variables=20,clauses_to_variables_permille=4500 --seeds 50000)
batch big-a.jsonl "${tracks[@]}"
batch big-b.jsonl "${tracks[@]}" --fuel 20000
for lines in 10000 50000 100000; do
  head -n "$lines" "$work/big-a.jsonl" >"$work/a.$lines.jsonl"
  head -n "$lines" "$work/big-b.jsonl" >"$work/b.$lines.jsonl"
  read -r seconds kb < <(timed_compare "$work/a.$lines.jsonl" "$work/b.$lines.jsonl" --csv "$work/big.csv")
  awk -v n="$lines" -v s="$seconds" -v kb="$kb" 'BEGIN {
    printf "%6d lines each: %.2f s (%.1f us per line), peak %d KB (%.2f KB per line)\n", n, s, s * 1e6 / n, kb, kb / n
  }'
done
