#!/usr/bin/env bash
# The AArch64 cross build and its tests under user-mode emulation.
#
# 1. The native build (the default preset) provides what runs on the build
#    machine: the metering pass plugin, which the cross compiler loads, and
#    the native sat-host that the cross-built one is compared with.
# 2. Target libraries that Debian has no cross package for are prepared once
#    in build-aarch64-deps/: GoogleTest, built from Debian's sources
#    (/usr/src/googletest) with the cross toolchain, and zlib, libcrypto,
#    liblzma, libbz2 and libzstd, unpacked from Debian's arm64 packages (fetched with apt-get download;
#    nothing is installed into the system).
# 3. The aarch64 preset builds the module, the tool and the tests of
#    tests/aarch64, and runs them under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build-aarch64-deps
toolchain=$root/cmake/toolchains/aarch64-linux-gnu.cmake
mkdir -p "$deps"

[[ -f build/CMakeCache.txt ]] || cmake --preset default
cmake --build --preset default --target metering_pass sat-host brenmar_module

if [[ ! -f $deps/googletest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/googletest" >"$deps/googletest.log"
  cmake --build "$deps/googletest-build" >>"$deps/googletest.log"
  cmake --install "$deps/googletest-build" >>"$deps/googletest.log"
fi

# unpack_arm64 FOLDER FILE PACKAGE...: unpacks Debian's arm64 packages into
# $deps/FOLDER unless FILE is there already.
unpack_arm64() {
  local folder=$1 file=$2
  shift 2
  [[ -f $deps/$folder/$file ]] && return
  # Package lists for arm64 next to the machine's own, read by these two
  # commands only: the machine's architectures stay as they are.
  local arm64=(-o APT::Architectures::=amd64 -o APT::Architectures::=arm64)
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -q "${arm64[@]}" update >/dev/null
  local download
  download=$(mktemp -d)
  (cd "$download" && apt-get -q "${arm64[@]}" download "$@" >/dev/null)
  mkdir -p "$deps/$folder"
  for package in "$download"/*.deb; do dpkg-deb -x "$package" "$deps/$folder"; done
  rm -rf "$download"
}
unpack_arm64 zlib usr/lib/aarch64-linux-gnu/libz.a zlib1g-dev:arm64 zlib1g:arm64
# libcrypto for the host's digests and the decompressors of its inputs.
unpack_arm64 openssl usr/lib/aarch64-linux-gnu/libcrypto.a libssl-dev:arm64 libssl3:arm64
unpack_arm64 xz usr/lib/aarch64-linux-gnu/liblzma.a liblzma-dev:arm64 liblzma5:arm64
unpack_arm64 bzip2 usr/lib/aarch64-linux-gnu/libbz2.a libbz2-dev:arm64 libbz2-1.0:arm64
unpack_arm64 zstd usr/lib/aarch64-linux-gnu/libzstd.a libzstd-dev:arm64 libzstd1:arm64

cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64 -j "$(nproc)"
