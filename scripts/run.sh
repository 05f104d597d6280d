#!/usr/bin/env bash
# Builds the module and the host tool, then runs the main job: the built-in
# default through sat-host.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the main job needs: the tests and benchmarks (and what they need)
# are left out; ./scripts/test.sh installs, configures and builds them.
./scripts/install-deps.sh main
cmake --preset default -DBRENMAR_TESTS=OFF -DBRENMAR_BENCH=OFF
cmake --build --preset default --target brenmar_module sat-host
exec ./build/bin/sat-host demo --out-dir build/main-job "$@"
