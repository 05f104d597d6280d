#!/usr/bin/env bash
# The tool's source revision where the tree came from: a checkout gives git
# describe; a `git archive` of the checkout's HEAD gives the same revision,
# also when it is unpacked inside another repository; a tree from neither
# gives "unknown".
#
#   tool_version_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
script=$source_dir/cmake/tool_version.cmake
if ! git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "not a git checkout: nothing to compare the revision with"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The revision the generated source names for the tree at $1.
revision_of() {
  cmake -DSOURCE_DIR="$1" -DOUTPUT="$work/tool_version.cpp" -DVERSION=0 -P "$script"
  sed -n 's/^const char\* source_revision() { return "\(.*\)"; }$/\1/p' "$work/tool_version.cpp"
}

failures=0
expect() {
  local name=$1 tree=$2 wanted=$3 got
  got=$(revision_of "$tree")
  if [[ $got == "$wanted" ]]; then
    echo "ok   $name: $got"
  else
    echo "FAIL $name: '$got', expected '$wanted'"
    failures=$((failures + 1))
  fi
}

head_revision=$(git -C "$source_dir" describe --always --abbrev=12 HEAD)

expect checkout "$source_dir" "$(git -C "$source_dir" describe --always --dirty --abbrev=12)"

mkdir -p "$work/archive"
git -C "$source_dir" archive HEAD cmake/source_revision.txt | tar -x -C "$work/archive"
expect archive "$work/archive" "$head_revision"

mkdir -p "$work/repository/unpacked"
git -C "$work/repository" init -q
git -C "$source_dir" archive HEAD cmake/source_revision.txt | tar -x -C "$work/repository/unpacked"
expect "archive inside another repository" "$work/repository/unpacked" "$head_revision"

mkdir -p "$work/copy/cmake"
cp "$source_dir/cmake/source_revision.txt" "$work/copy/cmake/"
expect "copy, neither checkout nor archive" "$work/copy" unknown

((failures == 0))
