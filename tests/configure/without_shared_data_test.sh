#!/usr/bin/env bash
# Configures the project with its shared folder absent, into a build folder
# of its own: configure succeeds and says once what is missing, and the
# random streams' test program, whose cases come from the folder's vectors,
# builds (it is not registered, so nothing lists its cases).
#   without_shared_data_test.sh SOURCE_DIR C-COMPILER C++-COMPILER
set -euo pipefail
source=$1 cc=$2 cxx=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/brenmar-configure-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
absent=$work/no-shared

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DBRENMAR_WERROR=ON -DBRENMAR_BENCH=OFF -DBRENMAR_SHARED_DIR="$absent" \
  >"$work/configure.log" 2>&1 || { echo "configure failed:"; cat "$work/configure.log"; exit 1; }
# CMake wraps a warning's lines: read the text with its blanks squeezed.
text=$(tr -s ' \n' '  ' <"$work/configure.log")
said=$(grep -o "shared folder $absent is missing" <<<"$text" | wc -l)
((said == 1)) || { echo "configure named the missing folder $said times:"; cat "$work/configure.log"; exit 1; }
grep -q "SATLIB instances" <<<"$text" || { echo "configure does not say what the folder holds:"; cat "$work/configure.log"; exit 1; }

cmake --build "$work/build" --target random_test >"$work/build.log" 2>&1 ||
  { echo "random_test does not build without the shared folder:"; tail -n 30 "$work/build.log"; exit 1; }
