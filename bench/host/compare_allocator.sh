#!/usr/bin/env bash
# The checking allocator against malloc/free, pattern by pattern, from one run
# of allocator_bench: the median time per allocate + release pair of each and
# their ratio.
#
#   bench/host/compare_allocator.sh [BUILD_DIR] [REPETITIONS]
set -euo pipefail
build=${1:-build}
repetitions=${2:-5}
bench=$build/bin/allocator_bench
[[ -x $bench ]] || { echo "missing $bench: build the default preset first" >&2; exit 1; }
"$bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | awk -F, '
  $1 ~ /_median"?$/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    # name is Pattern<Allocator>/Arg; items_per_second is column 7
    pattern = name; sub(/<[A-Za-z]+>/, "", pattern)
    allocator = name; sub(/^[^<]*</, "", allocator); sub(/>.*/, "", allocator)
    ns = 1e9 / $7
    value[pattern, allocator] = ns
    if (!(pattern in seen)) { seen[pattern] = 1; order[++count] = pattern }
  }
  END {
    printf "%-24s %12s %12s %8s\n", "pattern", "malloc ns", "ledger ns", "ratio"
    for (i = 1; i <= count; i++) {
      p = order[i]
      printf "%-24s %12.2f %12.2f %7.2fx\n", p, value[p, "CLibrary"], value[p, "Ledger"], value[p, "Ledger"] / value[p, "CLibrary"]
    }
  }'
