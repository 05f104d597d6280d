#!/usr/bin/env bash
# Every libFuzzer target for a bounded time (BRENMAR_FUZZ_SECONDS each,
# default 20), from its checked-in seed corpus, under ASan + UBSan.  What each
# target covered (executions, coverage, corpus) is printed after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz ${BRENMAR_FUZZ_SECONDS:+-DBRENMAR_FUZZ_SECONDS=$BRENMAR_FUZZ_SECONDS}
cmake --build --preset fuzz
status=0
ctest --preset fuzz -j "$(nproc)" || status=$?
for summary in build-fuzz/fuzz/*/*.summary; do
  [[ -e $summary ]] && sed "s|^|$(basename "$summary" .summary): |" "$summary"
done
exit $status
