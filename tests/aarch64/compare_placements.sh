#!/usr/bin/env bash
# On AArch64 too, the module and its per-block twin (the same sources, one
# step per block) must report the same figures on every run: fuel,
# signature, memory counters, solutions, exit status and the printed
# signature at exhaustion, across a spread of budgets.
#
# Usage: compare_placements.sh AARCH64_SAT_HOST "EMULATOR ARGS" MODULE PER_BLOCK_MODULE SHARED_DIR WORK_DIR
set -euo pipefail
cross=$1 module=$3 per_block=$4 shared=$5 work=$6
read -r -a emulator <<<"$2"
[[ -d $shared/data/satlib/uf20-91 ]] || { echo "FAIL: the SATLIB data is missing under $shared"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }

# Everything a run lets the host observe, one field per line.
figures() {
  grep -o -E '"(outcome|result|error|solutions|satisfies|fuel_used|fuel_remaining|runtime_signature|curr_memory_usage|total_memory_usage|max_memory_usage|exit_status|module_stdout)":("[^"]*"|\[[^]]*\]|[^,}]*)' "$1"
}

# solve_twins NAME ARGS...: runs both modules and compares every figure.
solve_twins() {
  local name=$1
  shift
  local placed_status=0 per_block_status=0
  "${emulator[@]}" "$cross" solve --json --module "$module" "$@" >"$work/$name.placed.json" 2>/dev/null ||
    placed_status=$?
  "${emulator[@]}" "$cross" solve --json --module "$per_block" "$@" >"$work/$name.per-block.json" 2>/dev/null ||
    per_block_status=$?
  [[ $placed_status == "$per_block_status" ]] || fail "$name: exit status $placed_status, per block $per_block_status"
  [[ -n $(figures "$work/$name.placed.json") ]] || fail "$name: no figures reported"
  diff <(figures "$work/$name.placed.json") <(figures "$work/$name.per-block.json") >"$work/$name.diff" ||
    { fail "$name: the placements disagree:"; cat "$work/$name.diff"; }
}

uf20=$shared/data/satlib/uf20-91/uf20-01.cnf
solve_twins uf20 --cnf "$uf20"
solve_twins uf100 --cnf "$shared/data/satlib/uf100-430/uf100-01.cnf"
solve_twins hyperparameters --cnf "$uf20" --hyperparameters '{"a": [1, {"b": null}], "c": -2.5e3}'
printf 'p cnf 3 2\n1 -2 0\n2 9 0\n' >"$work/fault.cnf"
solve_twins fault --cnf "$work/fault.cnf" --allow-invalid-literals
whole=$(grep -o -E '"fuel_used":[0-9]+' "$work/uf20.placed.json" | cut -d: -f2)
[[ -n $whole ]] || fail "uf20: no fuel used reported"
for budget in 0 1 2 3 5 8 13 21 34 55 89 144 $((whole / 7)) $((whole / 3)) $((whole / 2)) $((whole - 1)) "$whole"; do
  solve_twins "budget-$budget" --cnf "$uf20" --fuel "$budget"
done
grep -q '"exit_status":87' "$work/budget-13.placed.json" || fail "budget 13: the run did not run out of fuel"
echo "placements agree: $(ls "$work"/*.placed.json | wc -l) runs"
exit $status
