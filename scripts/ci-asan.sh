#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer:
# the module (metered, as in production) and the host are both instrumented.
# Tests labelled no_sanitizer are left out (see the asan test preset).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -j "$(nproc)"
