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
# NUM_VARIABLES (default 10000) the workload's size.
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
pids=()
for variant in "${variants[@]}"; do
  qemu-aarch64 -L /usr/aarch64-linux-gnu -cpu "$cpu" \
    -plugin "$plugin,caller=metering_bench9call_once" \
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
