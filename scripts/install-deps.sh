#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Safe to run again: apt-get skips what is already installed.
#
#   install-deps.sh main   what the main job needs (./scripts/run.sh): the
#                          compiler and LLVM for the metering pass, CMake, the
#                          host tool's libraries and gnuplot for its plot
#   install-deps.sh        that and what the tests need (./scripts/test.sh):
#                          GoogleTest, Google Benchmark, sanitizer runtimes,
#                          GNU parallel, pkg-config, gcc and g++ (hosts of
#                          one's own built against the installed tree with
#                          another compiler), Slurm and munge (the
#                          slurm stage), chromium and python3 (the batch
#                          page's browser test), the AArch64 cross
#                          toolchain and qemu
set -euo pipefail

main_packages=(
  clang-14 llvm-14-dev llvm-14-tools
  cmake ninja-build
  libcli11-dev libfmt-dev nlohmann-json3-dev zlib1g-dev nettle-dev liblzma-dev libbz2-dev libzstd-dev
  gnuplot-nox
)
test_packages=(
  libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  parallel pkg-config valgrind gcc g++
  slurmd slurmctld slurm-client munge
  chromium python3
  qemu-user binutils-aarch64-linux-gnu
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
)

case ${1:-all} in
  main) packages=("${main_packages[@]}") ;;
  all) packages=("${main_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [main]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
