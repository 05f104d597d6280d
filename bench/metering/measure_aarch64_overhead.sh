#!/usr/bin/env bash
# What metering costs on AArch64: the instructions of one entry_point call on
# the search workload (metering_overhead_driver MODULE search N, cross-built),
# counted under qemu's user-mode emulator by the counting plugin
# (qemu_call_instructions.cpp, built natively) from the first instruction of
# entry_point to its return, inclusive, like callgrind's inclusive figure of
# the native build (measure_overhead.sh).  Every module variant is counted
# and set against the unmetered one.  The counts repeat exactly run to run
# but depend on the emulated processor, so it is pinned.
#
# Usage: bench/metering/measure_aarch64_overhead.sh [CROSS_BUILD_DIR] [NATIVE_BUILD_DIR]
#        (defaults: build-aarch64 and build, as scripts/ci-aarch64.sh makes them)
# Environment: QEMU_CPU (default neoverse-n1) the emulated processor;
# NUM_VARIABLES (default 10000) the workload's size; BREAKDOWN=K adds, for
# the K functions where each variant spends the most instructions beyond
# the unmetered module, their instructions in both (functions named by the
# module's symbols, what ran outside the module as (outside-the-module)).
set -euo pipefail
cd "$(dirname "$0")/../.."
cross=${1:-build-aarch64}
native=${2:-build}
cpu=${QEMU_CPU:-neoverse-n1}
n=${NUM_VARIABLES:-10000}
variants=(brenmar-unmetered brenmar-memory-only brenmar-per-block brenmar)

cmake --build "$native" --target qemu_call_instructions >/dev/null
cmake --build "$cross" --target metering_overhead_driver brenmar_module brenmar_module_unmetered \
  brenmar_module_per_block brenmar_module_memory_only >/dev/null
plugin=$native/lib/qemu-plugins/qemu-call-instructions.so
driver=$cross/bin/metering_overhead_driver
for variant in "${variants[@]}"; do
  [[ -f $cross/lib/$variant.so ]] || { echo "$cross/lib/$variant.so is missing" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The four runs are independent and their counts exact, so they run at once.
breakdown=${BREAKDOWN:-0}
pids=()
for variant in "${variants[@]}"; do
  blocks=
  ((breakdown > 0)) && blocks=",blocks=$scratch/$variant.blocks"
  qemu-aarch64 -L /usr/aarch64-linux-gnu -cpu "$cpu" \
    -plugin "$plugin,caller=metering_bench9call_once$blocks" \
    "$driver" "$cross/lib/$variant.so" search "$n" >"$scratch/$variant.out" 2>"$scratch/$variant.err" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
declare -A count
for variant in "${variants[@]}"; do
  count[$variant]=$(sed -n -E 's/^call instructions ([0-9]+)$/\1/p' "$scratch/$variant.err")
  if [[ -z ${count[$variant]} ]]; then
    echo "$variant: no count" >&2
    cat "$scratch/$variant.out" "$scratch/$variant.err" >&2
    status=1
  fi
done
((status == 0)) || exit 1

echo "== AArch64 instructions of entry_point (qemu -cpu $cpu, search, n = $n)"
for variant in "${variants[@]}"; do
  fuel=$(sed -E 's/.*fuel used ([0-9]+),.*/\1/' "$scratch/$variant.out")
  awk -v v="$variant" -v c="${count[$variant]}" -v c0="${count[brenmar-unmetered]}" -v f="$fuel" \
    'BEGIN { printf "  %-20s %13d  %.3fx   fuel used %d\n", v, c, c / c0, f }'
done

((breakdown > 0)) || exit 0
# by_function VARIANT: "function instructions" lines.  A block belongs to
# the last function symbol at or below its address; the module's load
# address is where entry_point's symbol says the call began.
by_function() {
  local module=$cross/lib/$1.so
  llvm-nm-14 --defined-only --numeric-sort "$module" | awk '$2 ~ /^[tTwW]$/ { print $1, $3 }' >"$scratch/$1.symbols"
  awk -v entry_symbol=entry_point '
    function hex(text,   i, value) {
      value = 0
      for (i = 1; i <= length(text); ++i) value = value * 16 + index("0123456789abcdef", substr(tolower(text), i, 1)) - 1
      return value
    }
    FILENAME == ARGV[1] { address[++n] = hex($1); name[n] = $2; if ($2 == entry_symbol) offset = address[n]; next }
    $1 == "entry" { base = hex($2) - offset; next }
    {
      at = hex($1) - base; lo = 1; hi = n; found = 0
      while (lo <= hi) { mid = int((lo + hi) / 2); if (address[mid] <= at) { found = mid; lo = mid + 1 } else hi = mid - 1 }
      function_name = (found && at >= 0 && at < address[n] + 65536) ? name[found] : "(outside-the-module)"
      total[function_name] += $2 * $3
    }
    END { for (f in total) print f, total[f] }' "$scratch/$1.symbols" "$scratch/$1.blocks" | sort >"$scratch/$1.functions"
}
for variant in "${variants[@]}"; do by_function "$variant"; done
for variant in brenmar-memory-only brenmar-per-block brenmar; do
  echo "== $variant: the $breakdown functions that cost the most beyond brenmar-unmetered (instructions, difference)"
  join -a 1 -a 2 -e 0 -o 0,1.2,2.2 "$scratch/brenmar-unmetered.functions" "$scratch/$variant.functions" |
    awk '{ print $3 - $2, $2, $3, $1 }' | sort -g -r | head -n "$breakdown" |
    while read -r extra unmetered metered name; do
      printf '  %12d %12d %+12d  %s\n' "$unmetered" "$metered" "$extra" "$(c++filt -- "$name" | cut -c1-90)"
    done
done
