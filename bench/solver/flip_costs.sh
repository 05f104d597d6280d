#!/usr/bin/env bash
# What one flip of the search costs, on the challenges `sat-host generate
# --seed-number 7` makes at 4267 clauses per 1000 variables (the search
# solves none of them, so every run makes 35 flips per variable):
#  - fuel: fuel_used of one `sat-host solve --json` with the metered module,
#    divided by 35 n (deterministic, so one run is enough; setup included);
#  - time: the search alone in the unmetered module (search_time: thread CPU
#    time, median of ROUNDS calls), pinned to one core, and with a baseline
#    module the ratio of the two medians, their calls interleaved.
#
#   bench/solver/flip_costs.sh [options] [NUM_VARIABLES...]     (default 1000 10000 100000 1000000)
#     --build DIR              the build to measure (default build)
#     --baseline DIR           a build to compare with: its unmetered module is
#                              timed between this build's calls, its metered
#                              module's fuel printed beside this one's
#     --rounds R               calls of each module per size (default 7)
#     --core C                 the core to pin the timing to (default 2)
#
# e.g. git worktree add /tmp/before <commit> && (cd /tmp/before && cmake --preset default &&
#      cmake --build --preset default) && bench/solver/flip_costs.sh --baseline /tmp/before/build
set -euo pipefail
build=build baseline="" rounds=7 core=2
sizes=()
while (($#)); do
  case $1 in
    --build | --baseline | --rounds | --core)
      (($# >= 2)) || { echo "flip_costs.sh: $1 needs a value" >&2; exit 2; }
      case $1 in
        --build) build=$2 ;;
        --baseline) baseline=$2 ;;
        --rounds) rounds=$2 ;;
        --core) core=$2 ;;
      esac
      shift 2
      ;;
    -*) echo "flip_costs.sh: unknown option $1" >&2; exit 2 ;;
    *) sizes+=("$1"); shift ;;
  esac
done
((${#sizes[@]})) || sizes=(1000 10000 100000 1000000)
for n in "${sizes[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "flip_costs.sh: '$n' is no number of variables" >&2; exit 2; }
done

tool=$build/bin/sat-host
needed=("$tool" "$build/bin/search_time" "$build/lib/brenmar.so" "$build/lib/brenmar-unmetered.so")
[[ -n $baseline ]] && needed+=("$baseline/lib/brenmar.so" "$baseline/lib/brenmar-unmetered.so")
for file in "${needed[@]}"; do
  [[ -e $file ]] || { echo "flip_costs.sh: missing $file (build the default preset first)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuel_per_flip MODULE CNF N: the metered run's fuel_used / 35 N.
fuel_per_flip() {
  local fuel
  fuel=$("$tool" solve --module "$1" --json --solutions none "$2" | grep -o '"fuel_used":[0-9]*' | cut -d: -f2)
  [[ -n $fuel ]] || { echo "flip_costs.sh: no fuel_used from $1 on $2" >&2; exit 1; }
  awk -v f="$fuel" -v n="$3" 'BEGIN { printf "%.1f", f / (35 * n) }'
}

for n in "${sizes[@]}"; do
  cnf=$work/$n.cnf
  "$tool" generate --seed-number 7 --track "num_variables=$n,clauses_to_variables_permille=4267" -o "$cnf"
  line="n=$n: fuel/flip $(fuel_per_flip "$build/lib/brenmar.so" "$cnf" "$n")"
  [[ -n $baseline ]] && line+=" (baseline $(fuel_per_flip "$baseline/lib/brenmar.so" "$cnf" "$n"))"
  timing=(taskset -c "$core" "$build/bin/search_time" --rounds "$rounds")
  [[ -n $baseline ]] && timing+=(--baseline "$baseline/lib/brenmar-unmetered.so")
  times=$("${timing[@]}" "$build/lib/brenmar-unmetered.so" "$cnf")
  echo "$line; unmetered search ${times#*rounds, }"
  rm -f "$cnf"
done
