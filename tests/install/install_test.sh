#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it from there:
# the installed sat-host outside the tree, and small hosts built against the
# installed runtime through find_package and through pkg-config.
#   install_test.sh BUILD_DIR SOURCE_DIR SHARED_DIR C++-COMPILER
set -euo pipefail
build=$1 source=$2 shared=$3 cxx=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/brenmar-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
for file in bin/sat-host lib/brenmar.so lib/brenmar.so.json include/brenmar/module_abi.h \
            lib/cmake/brenmar/brenmarConfig.cmake lib/pkgconfig/brenmar-host.pc; do
  [[ -e $prefix/$file ]] || { echo "not installed: $file"; exit 1; }
done

# The installed tool finds its module beside it, wherever the prefix is moved.
mv "$prefix" "$work/moved" && prefix=$work/moved
out=$("$prefix/bin/sat-host" solve --json "$shared/data/satlib/uf20-91/uf20-01.cnf")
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

# find_package(brenmar).
cmake -S "$source/tests/install/small_host" -B "$work/small" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/small" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/small/small_host" "$prefix/lib/brenmar.so"

# pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
"$cxx" -o "$work/small_host_pc" "$source/tests/install/small_host/small_host.cpp" \
       $(pkg-config --cflags --libs brenmar-host)
"$work/small_host_pc" "$prefix/lib/brenmar.so"
