#!/usr/bin/env bash
# The per-block metering step of the AArch64 module must stay plain
# arithmetic on thread-local storage reached with initial-exec: the thread
# pointer read with `mrs xN, TPIDR_EL0`, the accumulator's offset loaded from
# a GOT slot that the loader fills (R_AARCH64_TLS_TPREL64), and no call of a
# TLS resolver (__tls_get_addr, or a TLS descriptor's `blr`) on the way.
#
# Usage: check_tls_access.sh MODULE.so LLVM_OBJDUMP LLVM_READELF
set -euo pipefail
module=$1 objdump=$2 readelf=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

# Only the two accumulators use initial-exec slots, and the module's whole
# TLS block stays small: a dlopened module's initial-exec TLS comes out of
# the loader's small static reserve.
tprel=$("$readelf" -r "$module" | grep -c R_AARCH64_TLS_TPREL64 || true)
[[ $tprel == 2 ]] || fail "expected 2 initial-exec TLS slots (the two accumulators), found $tprel"
tls_size=$("$readelf" -l -W "$module" | awk '$1 == "TLS" {print $6}')
[[ -n $tls_size ]] && tls_size=$((tls_size))
[[ -n $tls_size && $tls_size -le 256 ]] || fail "the module's TLS block is ${tls_size:-missing} bytes, more than 256"
echo "TLS block: $tls_size bytes, $tprel initial-exec slots"

# The GOT slots of TLS descriptors (general-dynamic access, which calls a
# resolver): the statically linked C++ runtime has one for its exception
# globals, which is fine off the hot path.
mapfile -t descriptor_slots < <("$readelf" -r -W "$module" | awk '$3 == "R_AARCH64_TLSDESC" {print "0x" $1}')

# Metered functions of every kind: the export, the solver's entry, and the
# commit routine of the (unmetered) runtime.
symbols=(entry_point __commit_tls)
solver=$("$readelf" -s -W "$module" | awk '$4 == "FUNC" && $8 ~ /solve_challenge/ && !seen {print $8; seen = 1}')
[[ -n $solver ]] || fail "no solve_challenge function in the module's symbol table"
[[ -n $solver ]] && symbols+=("$solver")
# The search loop, the hottest code of all, when the solver names it so.
search=$("$readelf" -s -W "$module" | awk '$4 == "FUNC" && $8 ~ /^_ZN7brenmar6search/ && !seen {print $8; seen = 1}')
[[ -n $search ]] && symbols+=("$search")

# addresses_slot BODY SLOT: whether the listing addresses a GOT slot
# (adrp xR, PAGE, then [xR, #LOW] within a few instructions).
addresses_slot() {
  local page low
  page=$(printf '0x%x' $(($2 & ~0xfff)))
  low=$(($2 & 0xfff))
  awk -v page="$page" -v low="#$low]" '
      $2 == "adrp" && $4 ~ "^" page "$" { at[substr($3, 1, length($3) - 1)] = NR }
      { for (base in at) if (NR - at[base] <= 8 && index($0, "[" base ", " low)) found = 1 }
      END { exit !found }' <<<"$1"
}
mapfile -t initial_exec_slots < <("$readelf" -r -W "$module" | awk '$3 == "R_AARCH64_TLS_TPREL64" {print "0x" $1}')

for symbol in "${symbols[@]}"; do
  before=$status
  listing=$("$objdump" -d --no-show-raw-insn --disassemble-symbols="$symbol" "$module")
  body=$(grep -E '^\s+[0-9a-f]+:' <<<"$listing" || true)
  [[ -n $body ]] || { fail "$symbol: no instructions found"; continue; }
  grep -qiE 'mrs\s+x[0-9]+, TPIDR_EL0' <<<"$body" || fail "$symbol: no read of the thread pointer (mrs TPIDR_EL0)"
  grep -q '__tls_get_addr' <<<"$body" && fail "$symbol: calls __tls_get_addr"
  # A TLS descriptor call loads its resolver from the descriptor's GOT slot
  # (adrp xR, PAGE; ldr xF, [xR, #LOW]; ...; blr xF).  No slot of the module's
  # descriptors may be addressed here.
  for slot in "${descriptor_slots[@]}"; do
    addresses_slot "$body" "$slot" && fail "$symbol: reaches thread-local storage through the TLS descriptor at $slot"
  done
  # ...and the accumulators' offsets come from their initial-exec slots.
  uses=0
  for slot in "${initial_exec_slots[@]}"; do
    addresses_slot "$body" "$slot" && uses=$((uses + 1))
  done
  ((uses > 0)) || fail "$symbol: loads no initial-exec TLS offset"
  steps=$(grep -ciE 'mrs\s+x[0-9]+, TPIDR_EL0' <<<"$body")
  verdict=ok
  [[ $status == "$before" ]] || verdict=FAILED
  echo "$symbol: $(wc -l <<<"$body") instructions, $steps thread-pointer reads, $uses initial-exec slots used: $verdict"
done
exit $status
