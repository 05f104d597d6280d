#!/usr/bin/env bash
# The AArch64 build against the native one, through the tool as a user runs
# it.  The generator and the solver are exact to the bit on every
# architecture, and the memory counters follow the allocation sequence that
# the solver fixes, so both tools must generate the same files and record the
# same solutions with the same memory figures.  Fuel and signature depend on
# the instructions the compiler chose for each target and differ between the
# two; on AArch64 they must repeat exactly from run to run.
#
# Usage: compare_architectures.sh NATIVE_SAT_HOST AARCH64_SAT_HOST "EMULATOR ARGS" SHARED_DIR WORK_DIR
set -euo pipefail
native=$1 cross=$2 shared=$4 work=$5
read -r -a emulator <<<"$3"
[[ -x $native ]] || { echo "FAIL: no native tool at $native (build the default preset first)"; exit 1; }
[[ -d $shared/data/satlib/uf20-91 ]] || { echo "FAIL: the SATLIB data is missing under $shared"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }

run_cross() { "${emulator[@]}" "$cross" "$@"; }

# The fields both builds must agree on, one per line.
shared_fields() {
  grep -o -E '"(outcome|result|error|solutions|satisfies|curr_memory_usage|total_memory_usage|max_memory_usage|ledger_violations|leaked_blocks|num_variables|num_clauses)":("[^"]*"|\[[^]]*\]|[^,}]*)' "$1"
}
metering_fields() { grep -o -E '"(fuel_used|runtime_signature|module_stdout)":("[^"]*"|[^,}]*)' "$1"; }

# solve_both NAME ARGS...: solves on both builds (twice on AArch64) and compares.
solve_both() {
  local name=$1
  shift
  local native_status=0 cross_status=0 again_status=0
  "$native" solve --json "$@" >"$work/$name.native.json" 2>"$work/$name.native.err" || native_status=$?
  run_cross solve --json "$@" >"$work/$name.aarch64.json" 2>"$work/$name.aarch64.err" || cross_status=$?
  run_cross solve --json "$@" >"$work/$name.again.json" 2>/dev/null || again_status=$?
  [[ $native_status == "$cross_status" ]] || fail "$name: exit status $native_status natively, $cross_status on AArch64"
  [[ $cross_status == "$again_status" ]] || fail "$name: exit status $cross_status, then $again_status on AArch64"
  if ! diff <(shared_fields "$work/$name.native.json") <(shared_fields "$work/$name.aarch64.json") >"$work/$name.diff"; then
    fail "$name: the builds disagree:"
    cat "$work/$name.diff"
  fi
  if ! diff <(metering_fields "$work/$name.aarch64.json") <(metering_fields "$work/$name.again.json") >/dev/null; then
    fail "$name: AArch64 metering differs between two runs"
  fi
  echo "$name: $(shared_fields "$work/$name.aarch64.json" | grep -E '"(outcome|result)"' | tr '\n' ' ')exit $cross_status"
}

for file in uf20-91/uf20-01.cnf uf20-91/uf20-02.cnf uf100-430/uf100-01.cnf uf100-430/uf100-02.cnf; do
  solve_both "$(basename "$file" .cnf)" --cnf "$shared/data/satlib/$file"
done

# Generated instances: the files themselves first, then their runs.
seed=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
for track in num_variables=300,clauses_to_variables_permille=3500 num_variables=1000,clauses_to_variables_permille=4267; do
  variables=${track#num_variables=}
  name=generated-${variables%%,*}-${track##*=}
  "$native" generate --seed "$seed" --track "$track" -o "$work/$name.native.cnf"
  run_cross generate --seed "$seed" --track "$track" -o "$work/$name.aarch64.cnf"
  cmp -s "$work/$name.native.cnf" "$work/$name.aarch64.cnf" || fail "$name: the generated files differ"
  solve_both "$name" --cnf "$work/$name.native.cnf"
done

# A text, a fault, a refused allocation, running out of fuel.
solve_both hyperparameters --cnf "$shared/data/satlib/uf20-91/uf20-03.cnf" --hyperparameters '{"a": [1, {"b": null}], "c": -2.5e3}'
printf 'p cnf 9223372036854775808 0\n' >"$work/huge.cnf"
solve_both fault --cnf "$work/huge.cnf"
printf 'p cnf 1000000000000 0\n' >"$work/terabyte.cnf"
solve_both refused --cnf "$work/terabyte.cnf" --memory-limit 1000000 --on-alloc-failure unwind
solve_both exhausted --cnf "$shared/data/satlib/uf20-91/uf20-03.cnf" --fuel 20000
grep -q '"outcome":"out_of_fuel"' "$work/exhausted.aarch64.json" || fail "exhausted: the AArch64 run did not run out of fuel"
grep -q '"exit_status":87' "$work/exhausted.aarch64.json" || fail "exhausted: the AArch64 run did not end with status 87"

exit $status
