#!/usr/bin/env bash
# The AArch64 cross build and its tests under user-mode emulation.
#
# 1. The native build (the default preset) provides what runs on the build
#    machine: the metering pass plugins, which the cross compiler loads (one
#    per module variant: the module, its per-block twin, the memory-only,
#    profiling and unmetered builds), the native sat-host that the
#    cross-built one is compared with, and the instruction-counting plugin
#    for qemu.
# 2. Target libraries that Debian has no cross package for are prepared once
#    in build-aarch64-deps/: GoogleTest, built from Debian's sources
#    (/usr/src/googletest) with the cross toolchain, and the host tool's
#    libraries (zlib, nettle, liblzma, libbz2, libzstd, libelf), unpacked from
#    Debian's arm64 packages into one prefix, arm64/ (fetched with apt-get
#    download; nothing is installed into the system).  The tool links their
#    static archives, so the emulator needs no library path for them.
# 3. The aarch64 preset builds the profiling module and the trainer, trains
#    the placement under qemu-aarch64, then builds the module, the tool and
#    the tests of tests/aarch64, and runs them under qemu-aarch64.
# 4. bench/metering/measure_aarch64_overhead.sh prints what metering costs
#    the cross-built module, in instructions counted under qemu.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build-aarch64-deps
toolchain=$root/cmake/toolchains/aarch64-linux-gnu.cmake
mkdir -p "$deps"

[[ -f build/CMakeCache.txt ]] || cmake --preset default
cmake --build --preset default --target metering_pass metering_pass_per_block metering_pass_memory_only \
  metering_pass_profile metering_pass_unmetered sat-host brenmar_module qemu_call_instructions

if [[ ! -f $deps/googletest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/googletest" >"$deps/googletest.log"
  cmake --build "$deps/googletest-build" >>"$deps/googletest.log"
  cmake --install "$deps/googletest-build" >>"$deps/googletest.log"
fi

# Each library's -dev package (headers, static archive, CMake or pkg-config
# files) and its runtime package: the -dev package's shared-library link and
# the targets of its CMake files point into the runtime package.  Keep this
# list in step with the libraries the host finds (find_package in host/).
arm64_packages=(
  zlib1g-dev zlib1g
  nettle-dev libnettle8
  liblzma-dev liblzma5
  libbz2-dev libbz2-1.0
  libzstd-dev libzstd1
  libfmt-dev libfmt9
  libelf-dev libelf1
)

# Unpacks the packages into $deps/arm64 unless that prefix holds exactly this
# list already (a changed list unpacks afresh).
unpack_arm64() {
  local prefix=$deps/arm64 wanted
  wanted=$(printf '%s\n' "$@")
  [[ -f $prefix/packages && $(<"$prefix/packages") == "$wanted" ]] && return
  # Package lists for arm64 next to the machine's own, read by these two
  # commands only: the machine's architectures stay as they are.
  local arm64=(-o APT::Architectures::=amd64 -o APT::Architectures::=arm64)
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -q "${arm64[@]}" update >/dev/null
  local download
  download=$(mktemp -d)
  (cd "$download" && apt-get -q "${arm64[@]}" download "${@/%/:arm64}" >/dev/null)
  rm -rf "$prefix"
  mkdir -p "$prefix"
  for package in "$download"/*.deb; do dpkg-deb -x "$package" "$prefix"; done
  rm -rf "$download"
  printf '%s\n' "$wanted" >"$prefix/packages"
}
unpack_arm64 "${arm64_packages[@]}"

cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64 -j "$(nproc)"

# What metering costs there, in instructions under emulation.
bench/metering/measure_aarch64_overhead.sh build-aarch64 build
