#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer (module and host instrumented).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -j "$(nproc)"
