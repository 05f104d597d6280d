#!/usr/bin/env bash
# What fuel and signature metering cost, measured on the solver's search
# workload (a generated challenge at 4267 clauses per 1000 variables, whose
# 35n-flip search runs to its flip limit) through metering_overhead_driver:
#
#  1. steps executed per flip: the unit-step builds charge 1 per executed
#     step, so their fuel counts steps; divided by the 35n flips of the call
#     (the preprocessing's steps are included, spread over the flips);
#  2. instructions (valgrind --tool=callgrind) of the whole entry_point and
#     of the search function alone, at n = 10^4, for every module variant,
#     as ratios to the unmetered module;
#  3. wall time of a whole call at n = 4*10^4 and 10^5: the median, over
#     interleaved pairs (the order alternating), of the ratio within a pair:
#     the module against the memory-only build, the per-block twin against
#     the memory-only build, and the memory-only build against the unmetered
#     module; the same for the calling thread's CPU time, which a loaded
#     machine disturbs less, and the ratio of the fastest run of each (what
#     the machine gives when nothing else competes).  Every timed run is
#     pinned to one CPU, so that moving between CPUs adds nothing to the
#     spread.
#
# Usage: bench/metering/measure_overhead.sh [BUILD_DIR]   (default: build)
# Environment: PAIRS (default 11) pairs per wall-time comparison; CPU (default
# the last one) the CPU the timed runs are pinned to; SECTIONS (default
# "steps instructions wall") the measurements to make; SIZES (default
# "40000 100000") the variable counts of the wall-time runs; COMPARISONS
# (default all three, as "first/second" pairs of variant names) what is
# timed against what.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
pairs=${PAIRS:-11}
sections=" ${SECTIONS:-steps instructions wall} "
wanted() { [[ $sections == *" $1 "* ]]; }
command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

cmake --build "$build" --target metering_overhead_driver brenmar_module brenmar_module_unmetered \
  brenmar_module_per_block brenmar_module_memory_only brenmar_module_step_count \
  brenmar_module_per_block_step_count >/dev/null

driver=$build/bin/metering_overhead_driver
lib=$build/lib
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The driver prints "MODULE search N: fuel used F, WALL s, CPU s cpu".
fuel_of() { "$driver" "$lib/$1.so" search "$2" | sed -E 's/.*fuel used ([0-9]+),.*/\1/'; }
cpu=${CPU:-$(($(nproc) - 1))}
seconds_of() { taskset -c "$cpu" "$driver" "$lib/$1.so" search "$2" | sed -E 's/.*, ([0-9.]+) s, ([0-9.]+) s cpu$/\1 \2/'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if wanted steps; then
echo "== steps executed per flip (n = 10^4, 350000 flips, whole call)"
flips=350000
for variant in brenmar-per-block-step-count brenmar-step-count; do
  steps=$(fuel_of "$variant" 10000)
  awk -v v="$variant" -v s="$steps" -v f="$flips" 'BEGIN { printf "  %-30s %12d steps  %7.1f per flip\n", v, s, s / f }'
done
fi

if wanted instructions; then
echo "== instructions (callgrind, n = 10^4)"
declare -A entry search
for variant in brenmar-unmetered brenmar-memory-only brenmar-per-block brenmar; do
  out=$scratch/callgrind.$variant
  valgrind --tool=callgrind --callgrind-out-file="$out" "$driver" "$lib/$variant.so" search 10000 >/dev/null 2>&1
  entry[$variant]=$(callgrind_annotate --inclusive=yes "$out" | awk 'index($0, "???:entry_point ") { gsub(",", "", $1); print $1 }')
  search[$variant]=$(callgrind_annotate "$out" | awk 'index($0, "brenmar::search(") { gsub(",", "", $1); print $1; exit }')
done
for variant in brenmar-unmetered brenmar-memory-only brenmar-per-block brenmar; do
  awk -v v="$variant" -v e="${entry[$variant]}" -v s="${search[$variant]}" \
      -v e0="${entry[brenmar-unmetered]}" -v s0="${search[brenmar-unmetered]}" \
      'BEGIN { printf "  %-20s entry_point %12d (%.3fx)  search %12d (%.3fx)\n", v, e, e / e0, s, s / s0 }'
done
fi

if wanted wall; then
echo "== wall time (and thread CPU time) of a whole call, median of $pairs interleaved pairs"
for n in ${SIZES:-40000 100000}; do
  for comparison in ${COMPARISONS:-brenmar/brenmar-memory-only brenmar-per-block/brenmar-memory-only \
                    brenmar-memory-only/brenmar-unmetered}; do
    first=${comparison%/*} second=${comparison#*/}
    for ((pair = 0; pair < pairs; ++pair)); do
      if ((pair % 2 == 0)); then
        a=$(seconds_of "$first" "$n"); b=$(seconds_of "$second" "$n")
      else
        b=$(seconds_of "$second" "$n"); a=$(seconds_of "$first" "$n")
      fi
      echo "$a $b" | awk '{ print $1 / $3, $2 / $4, $1, $3 }'
    done >"$scratch/ratios"
    wall=$(cut -d' ' -f1 "$scratch/ratios" | median)
    thread=$(cut -d' ' -f2 "$scratch/ratios" | median)
    fastest=$(awk 'NR == 1 || $3 < a { a = $3 } NR == 1 || $4 < b { b = $4 } END { print a / b }' "$scratch/ratios")
    awk -v n="$n" -v f="$first" -v s="$second" -v w="$wall" -v c="$thread" -v m="$fastest" \
        -v lo="$(cut -d' ' -f1 "$scratch/ratios" | sort -g | head -1)" \
        -v hi="$(cut -d' ' -f1 "$scratch/ratios" | sort -g | tail -1)" \
        'BEGIN { printf "  n = %6d  %-18s / %-20s wall %.3f (pairs %.3f to %.3f), cpu %.3f, fastest runs %.3f\n", n, f, s, w, lo, hi, c, m }'
  done
done
fi
