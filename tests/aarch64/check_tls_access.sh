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

for symbol in "${symbols[@]}"; do
  listing=$("$objdump" -d --no-show-raw-insn --disassemble-symbols="$symbol" "$module")
  body=$(grep -E '^\s+[0-9a-f]+:' <<<"$listing" || true)
  [[ -n $body ]] || { fail "$symbol: no instructions found"; continue; }
  grep -qiE 'mrs\s+x[0-9]+, TPIDR_EL0' <<<"$body" || fail "$symbol: no read of the thread pointer (mrs TPIDR_EL0)"
  grep -q '__tls_get_addr' <<<"$body" && fail "$symbol: calls __tls_get_addr"
  # A TLS descriptor call loads its resolver from the descriptor's GOT slot
  # (adrp xR, PAGE; ldr xF, [xR, #LOW]; ...; blr xF).  No slot of the module's
  # descriptors may be addressed here.
  for slot in "${descriptor_slots[@]}"; do
    page=$(printf '0x%x' $((slot & ~0xfff)))
    low=$((slot & 0xfff))
    if awk -v page="$page" -v low="#$low]" '
        $2 == "adrp" && $4 ~ "^" page { base = substr($3, 1, length($3) - 1); seen = NR }
        seen && NR - seen <= 4 && index($0, "[" base ", " low) { found = 1 }
        END { exit !found }' <<<"$body"; then
      fail "$symbol: reaches thread-local storage through the TLS descriptor at $(printf '0x%x' "$slot")"
    fi
  done
  steps=$(grep -ciE 'mrs\s+x[0-9]+, TPIDR_EL0' <<<"$body")
  echo "$symbol: $(wc -l <<<"$body") instructions, $steps thread-pointer reads, no TLS resolver call"
done
exit $status
