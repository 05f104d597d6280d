#!/usr/bin/env bash
# The module is one file for one source: built from trees at different
# paths, and incrementally after its training changed, it comes out bit for
# bit the same, natively (x86-64) and cross-built for AArch64.  Builds only
# what the module needs (the pass plugins, the trainer, the module and its
# build facts), in a temporary folder removed at the end.
#
#   A   the checkout itself, built in a fresh folder
#   B   a git archive of HEAD, unpacked at another path; its builds run with
#       BRENMAR_METERING_PROFILE (A's profile) and BRENMAR_METERING_STATS
#       exported, which no build may read from the environment
#   B'  B after a change of the trainer's workload: built incrementally in
#       B's folder, and clean in a new one
#
# A and B must give equal digests, native and AArch64 (and equal build
# facts); B' incremental and clean must give equal digests, different from
# B's (otherwise the change proved nothing).  Prints every digest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${BRENMAR_JOBS:-6}

if ! git rev-parse --verify -q HEAD >/dev/null; then
  echo "reproducible: $root is no git checkout; the stage compares it with a git archive of HEAD" >&2
  exit 2
fi
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "reproducible: note: the checkout has uncommitted changes, and tree B is HEAD without them"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brenmar-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/b/some/deeper/path"
tree_b=$work/b/some/deeper/path/brenmar
mkdir "$tree_b"
git archive HEAD | tar -x -C "$tree_b"

# native_build SOURCE BUILD: configures (once) and builds the module.
native_build() {
  local source=$1 build=$2
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$source" --preset default -B "$build" -DBRENMAR_TESTS=OFF -DBRENMAR_BENCH=OFF >"$build.log" 2>&1 ||
      { cat "$build.log" >&2; return 1; }
  fi
  cmake --build "$build" -j "$jobs" --target brenmar_module brenmar_module_facts >>"$build.log" 2>&1 ||
    { tail -40 "$build.log" >&2; return 1; }
}

# cross_build SOURCE NATIVE_BUILD BUILD: the AArch64 module, metered by the
# plugin of NATIVE_BUILD.
cross_build() {
  local source=$1 native=$2 build=$3
  cmake -S "$source" --preset aarch64 -B "$build" -DBRENMAR_HOST=OFF -DBRENMAR_TESTS=OFF \
    -DBRENMAR_METERING_PLUGIN="$native/lib/llvm-plugins/metering-pass.so" \
    -DBRENMAR_METERING_PER_BLOCK_PLUGIN= -DBRENMAR_NATIVE_BUILD_DIR= >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; return 1; }
  cmake --build "$build" -j "$jobs" --target brenmar_module brenmar_module_facts >>"$build.log" 2>&1 ||
    { tail -40 "$build.log" >&2; return 1; }
}

digest() { sha256sum "$1/lib/brenmar.so" | cut -d' ' -f1; }

failures=0
# same WHAT FIRST SECOND: the two digests must be equal.
same() {
  if [[ $2 == "$3" ]]; then
    echo "  same      $1"
  else
    echo "  DIFFERENT $1: $2 vs $3"
    failures=$((failures + 1))
  fi
}

echo "--- native (x86-64): A, the checkout"
native_build "$root" "$work/a-native"
native_a=$(digest "$work/a-native")
echo "--- native (x86-64): B, a git archive of HEAD at $tree_b"
leak=$work/statistics-from-the-environment.tsv
BRENMAR_METERING_PROFILE=$work/a-native/module/block_profile.txt BRENMAR_METERING_STATS=$leak \
  native_build "$tree_b" "$work/b-native"
native_b=$(digest "$work/b-native")
cp "$work/b-native/lib/brenmar.so.json" "$work/b-native-facts.json"
echo "--- AArch64: A"
cross_build "$root" "$work/a-native" "$work/a-aarch64"
aarch64_a=$(digest "$work/a-aarch64")
echo "--- AArch64: B"
BRENMAR_METERING_PROFILE=$work/a-native/module/block_profile.txt BRENMAR_METERING_STATS=$leak \
  cross_build "$tree_b" "$work/b-native" "$work/b-aarch64"
aarch64_b=$(digest "$work/b-aarch64")

# B': the trainer's workload changed (the salt of its challenges' seeds).
trainer=$tree_b/host/training/train_block_profile.cpp
grep -q '^    std::uint8_t salt = 0x3c;$' "$trainer" ||
  { echo "reproducible: the trainer's salt line is gone from $trainer; update this stage" >&2; exit 1; }
sed -i 's/^    std::uint8_t salt = 0x3c;$/    std::uint8_t salt = 0x5a;/' "$trainer"
echo "--- native (x86-64): B' incrementally, after a change of the training"
native_build "$tree_b" "$work/b-native"
changed_incremental=$(digest "$work/b-native")
echo "--- native (x86-64): B' clean"
native_build "$tree_b" "$work/b-changed-native"
changed_clean=$(digest "$work/b-changed-native")

echo "--- module digests (SHA-256 of brenmar.so)"
printf '  %-28s %s\n' \
  "x86-64  A checkout" "$native_a" \
  "x86-64  B archive" "$native_b" \
  "AArch64 A checkout" "$aarch64_a" \
  "AArch64 B archive" "$aarch64_b" \
  "x86-64  B' incremental" "$changed_incremental" \
  "x86-64  B' clean" "$changed_clean"
echo "--- checks"
same "x86-64: checkout and archive at another path" "$native_a" "$native_b"
same "x86-64: build facts of both" "$(sha256sum <"$work/a-native/lib/brenmar.so.json")" \
  "$(sha256sum <"$work/b-native-facts.json")"
same "AArch64: checkout and archive at another path" "$aarch64_a" "$aarch64_b"
same "AArch64: build facts of both" "$(sha256sum <"$work/a-aarch64/lib/brenmar.so.json")" \
  "$(sha256sum <"$work/b-aarch64/lib/brenmar.so.json")"
same "x86-64: after a new training, incremental and clean" "$changed_incremental" "$changed_clean"
if [[ -e $leak ]]; then
  echo "  LEAKED    BRENMAR_METERING_STATS from the environment reached a build: it wrote $leak"
  failures=$((failures + 1))
else
  echo "  unread    BRENMAR_METERING_STATS from the environment (BRENMAR_METERING_PROFILE: the AArch64 digests)"
fi
if [[ $changed_incremental == "$native_b" ]]; then
  echo "  UNCHANGED x86-64: the changed training left the module as it was, so the check above proves nothing"
  failures=$((failures + 1))
else
  echo "  changed   x86-64: the new training changed the module"
fi
if ((failures)); then
  echo "reproducible: $failures check(s) failed; the build logs are in $work (kept)" >&2
  trap - EXIT
  exit 1
fi
