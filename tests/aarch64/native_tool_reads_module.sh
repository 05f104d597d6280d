#!/usr/bin/env bash
# The native tool on the cross-built module: module-info describes it (its
# digest, its machine, its exports, its build facts), and loading it is
# refused with the machine it was built for and exit status 2.
#
#   native_tool_reads_module.sh NATIVE_SAT_HOST AARCH64_MODULE
set -euo pipefail
tool=$1 module=$2
failures=0
check() { # NAME TEXT PART
  if [[ $2 == *"$3"* ]]; then echo "ok   $1"; else
    echo "FAIL $1: no '$3' in:"
    echo "$2"
    failures=$((failures + 1))
  fi
}

info=$("$tool" module-info "$module")
check digest "$info" "sha256       $(sha256sum "$module" | cut -d' ' -f1)"
check machine "$info" "machine      aarch64 (ELF 64-bit, little-endian shared object)"
check exports "$info" "  entry_point              function"
check "build facts" "$info" "build facts  $module.json"
check "build facts' target" "$info" "  target                   aarch64-linux-gnu"

status=0
refusal=$("$tool" module-help --module "$module" 2>&1) || status=$?
check "refusal names the machine" "$refusal" "cannot load module $module: it is built for aarch64"
if ((status != 2)); then
  echo "FAIL refusal's exit status: $status, expected 2"
  failures=$((failures + 1))
fi
((failures == 0))
