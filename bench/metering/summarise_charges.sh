#!/usr/bin/env bash
# Summarises the metering pass's statistics file: instrumented functions,
# blocks, blocks with a per-block step, and the distribution of their charges.
#
# Make the file by rebuilding the metered module with the build's setting
# (a changed setting recompiles every module object), e.g.
#   rm -f /tmp/charges.tsv
#   cmake -B build -DBRENMAR_METERING_STATS=/tmp/charges.tsv
#   cmake --build build --target brenmar_module
#   cmake -B build -DBRENMAR_METERING_STATS=
#   bench/metering/summarise_charges.sh /tmp/charges.tsv
set -euo pipefail
stats=${1:?usage: summarise_charges.sh STATISTICS_FILE}
[[ -s $stats ]] || { echo "no statistics in $stats" >&2; exit 1; }

# A function compiled into several objects (an inline one, say) is listed once
# per object; the linker keeps one copy, so each name counts once.
awk -F'\t' '
  $1 == "function" && !($2 in seen_function) { seen_function[$2] = 1; functions++; returns += $3; sites += $4 }
  $1 == "block" { key = $2 "\t" $3; if (key in seen_block) next; seen_block[key] = 1; blocks++
                  if ($4 > 0) { print $4 > "/dev/stderr"; stepped++; constants[$5] = 1 } }
  END {
    distinct = 0; for (c in constants) distinct++
    printf "functions %d, returns %d, allocator sites %d\n", functions, returns, sites
    printf "blocks %d, with a step %d, without %d, distinct constants %d\n", blocks, stepped, blocks - stepped, distinct
  }' "$stats" 2> >(sort -n > "$stats.charges")
wait
sort -n "$stats.charges" | awk '
  { charge[NR] = $1; if ($1 <= 7) small++ }
  END {
    if (NR == 0) exit
    median = (NR % 2) ? charge[(NR + 1) / 2] : (charge[NR / 2] + charge[NR / 2 + 1]) / 2
    printf "charges: min %d, median %s, max %d; %.0f%% of stepped blocks charge 7 or less\n",
           charge[1], median, charge[NR], 100 * small / NR
  }'
rm -f "$stats.charges"
