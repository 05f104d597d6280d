#!/usr/bin/env bash
# Runs the "; RUN:" lines of one IR or C++ case of the metering pass, each as
# a bash pipeline with pipefail, after these substitutions:
#   %opt       opt with the metering plugin loaded
#   %clang     clang++ with the metering plugin loaded
#   %FileCheck FileCheck
#   %s         the case file
#   %t         a scratch file prefix for this case
# Usage: run_ir_case.sh OPT CLANG FILECHECK PLUGIN SCRATCH_DIR CASE_FILE
set -euo pipefail
opt=$1 clang=$2 filecheck=$3 plugin=$4 scratch=$5 case_file=$6

[[ -f $case_file ]] || { echo "missing case file $case_file" >&2; exit 1; }
[[ -f $plugin ]] || { echo "missing plugin $plugin" >&2; exit 1; }
mkdir -p "$scratch"
scratch_prefix="$scratch/$(basename "$case_file")"

mapfile -t runs < <(sed -n 's/^\(;\|\/\/\) RUN: //p' "$case_file")
((${#runs[@]})) || { echo "$case_file has no RUN line" >&2; exit 1; }

for run in "${runs[@]}"; do
  command=${run//%opt/$opt -load-pass-plugin=$plugin}
  command=${command//%clang/$clang -fpass-plugin=$plugin}
  command=${command//%FileCheck/$filecheck}
  command=${command//%s/$case_file}
  command=${command//%t/$scratch_prefix}
  echo "RUN: $command"
  bash -o pipefail -c "$command"
done
