#!/usr/bin/env bash
# Builds the module and the host tool, then runs the main job: the built-in
# default through sat-host.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target brenmar_module sat-host
exec ./build/bin/sat-host demo --out-dir build/main-job "$@"
