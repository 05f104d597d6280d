#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it from there:
# the installed sat-host outside the tree, and small hosts built against the
# installed runtime, with warnings as errors: through find_package with the
# project's compiler and with g++ at its default standard, through
# pkg-config's brenmar-host with the project's compiler, and a host in C
# through pkg-config's brenmar-abi with cc.
#   install_test.sh BUILD_DIR SOURCE_DIR SHARED_DIR C++-COMPILER
set -euo pipefail
build=$1 source=$2 shared=$3 cxx=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/brenmar-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cnf=$shared/data/satlib/uf20-91/uf20-01.cnf
warnings="-Wall -Wextra -Werror"

# Runs a command quietly; on failure shows its output and ends the test.
quietly() {  # quietly LOG COMMAND...
  local log=$work/$1
  shift
  "$@" >"$log" 2>&1 || { echo "failed: $*"; cat "$log"; exit 1; }
}

quietly install.log cmake --install "$build" --prefix "$prefix"
for file in bin/sat-host lib/brenmar.so lib/brenmar.so.json lib/brenmar-unmetered.so include/brenmar/module_abi.h \
            include/host/dimacs/dimacs_reader.hpp lib/libbrenmar_host_dimacs.a \
            lib/cmake/brenmar/brenmarConfig.cmake lib/pkgconfig/brenmar-host.pc lib/pkgconfig/brenmar-abi.pc; do
  [[ -e $prefix/$file ]] || { echo "not installed: $file"; exit 1; }
done
if grep -q Skipped "$work/install.log"; then echo "a built module was skipped:"; cat "$work/install.log"; exit 1; fi

# The installed tool finds its module beside it, wherever the prefix is moved.
mv "$prefix" "$work/moved" && prefix=$work/moved
out=$("$prefix/bin/sat-host" solve --json "$cnf")
grep -q "\"module\":\"$prefix/lib/brenmar.so\"" <<<"$out" || { echo "the installed tool used another module: $out"; exit 1; }
grep -q '"outcome":"completed"' <<<"$out" || { echo "the installed tool's run did not complete: $out"; exit 1; }
# The installed module's build facts describe it.
info=$("$prefix/bin/sat-host" module-info "$prefix/lib/brenmar.so")
grep -q "^build facts  $prefix/lib/brenmar.so.json\$" <<<"$info" ||
  { echo "no build facts beside the installed module: $info"; exit 1; }
if grep -q "note: these facts describe another build" <<<"$info"; then
  echo "the installed build facts describe another module: $info"
  exit 1
fi

# find_package(brenmar), with no standard asked for by the host's project.
for compiler in "$cxx" g++; do
  name=$(basename "$compiler")
  quietly "configure-$name.log" cmake -S "$source/tests/install/small_host" -B "$work/small-$name" -G Ninja \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$warnings" -DCMAKE_PREFIX_PATH="$prefix"
  quietly "build-$name.log" cmake --build "$work/small-$name"
  "$work/small-$name/small_host" "$prefix/lib/brenmar.so" "$cnf"
done

# pkg-config: the C++ runtime, and the C interface alone for a host in C.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
c_flags=$(pkg-config --cflags brenmar-abi)
[[ $c_flags != *-std=* ]] || { echo "brenmar-abi gives a C host C++ flags: $c_flags"; exit 1; }
# shellcheck disable=SC2046,SC2086
quietly pc-cxx.log "$cxx" $warnings -o "$work/small_host_pc" "$source/tests/install/small_host/small_host.cpp" \
  $(pkg-config --cflags --libs brenmar-host)
"$work/small_host_pc" "$prefix/lib/brenmar.so" "$cnf"
# shellcheck disable=SC2086
quietly pc-c.log cc $warnings -pedantic -o "$work/c_host" "$source/tests/install/c_host/c_host.c" $c_flags
"$work/c_host"
