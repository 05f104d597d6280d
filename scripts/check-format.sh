#!/usr/bin/env bash
# Checks that every tracked C and C++ file is laid out as .clang-format says
# (clang-format 14), naming each file that is not; changes nothing.  To fix:
#   git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format-14 --dry-run -Werror
