#!/usr/bin/env bash
# Builds everything and runs every test: the command CI runs on a fresh clone.
#
# Stages, run in this order; name some to run only those
# (./scripts/test.sh default, ./scripts/test.sh asan fuzz, ...):
#   default  the layout check (scripts/check-format.sh); Release build of the
#            module, host, tests and benchmarks; all tests
#   reproducible  the module bit for bit the same from trees at different
#            paths (one a git archive) and after a new training, natively
#            and for AArch64 (scripts/ci-reproducible.sh)
#   asan     all tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the concurrency tests under ThreadSanitizer
#   fuzz     every libFuzzer target for a bounded time
#   aarch64  the AArch64 cross build, its tests under qemu-aarch64
#   slurm    the Slurm array job and its report on a real single-node
#            cluster started for the stage (needs root)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
((${#stages[@]})) || stages=(default reproducible asan tsan fuzz aarch64 slurm)

./scripts/install-deps.sh

timings=()
for stage in "${stages[@]}"; do
  started=$SECONDS
  echo "=== stage $stage"
  case $stage in
    default)
      ./scripts/check-format.sh
      cmake --preset default
      cmake --build --preset default
      # The suite is a guest: it runs with a TMPDIR of its own, which it
      # must leave as empty as it found it, whether its tests pass or not.
      guest_tmp=$(mktemp -d "${TMPDIR:-/tmp}/brenmar-ctest.XXXXXX")
      status=0
      TMPDIR=$guest_tmp ctest --preset default || status=$?
      if [[ -n $(ls -A "$guest_tmp") ]]; then
        echo "default stage: the tests left these in TMPDIR ($guest_tmp):" >&2
        ls -A "$guest_tmp" | head -n 20 >&2
        ((status != 0)) || status=1
      fi
      rm -rf "$guest_tmp"
      ((status == 0)) || exit "$status"
      ;;
    reproducible | asan | tsan | fuzz | aarch64 | slurm) "./scripts/ci-$stage.sh" ;;
    *)
      echo "unknown stage '$stage' (default, reproducible, asan, tsan, fuzz, aarch64, slurm)" >&2
      exit 2
      ;;
  esac
  timings+=("$stage $((SECONDS - started)) s")
done
echo "=== stage times: ${timings[*]/%/;}"
