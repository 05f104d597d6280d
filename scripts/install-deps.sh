#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Safe to run again: apt-get skips what is already installed.
#
#   install-deps.sh main   what the main job needs (./scripts/run.sh): the
#                          compiler and LLVM for the metering pass, CMake, the
#                          host tool's libraries and gnuplot for its plot
#   install-deps.sh        that and what the tests need (./scripts/test.sh):
#                          clang-format (the layout check), GoogleTest,
#                          Google Benchmark, sanitizer runtimes,
#                          GNU parallel, pkg-config, gcc and g++ (hosts of
#                          one's own built against the installed tree with
#                          another compiler), Slurm and munge (the
#                          slurm stage), chromium and python3 (the batch
#                          page's browser test), python3-pandas (the
#                          per-run CSV's test), the AArch64 cross
#                          toolchain and qemu
#   install-deps.sh --print-versions
#                          prints every package above, and those that
#                          supply what is linked into the module, with the
#                          version installed here ("not installed"
#                          otherwise); touches nothing.  A module is
#                          rebuilt bit for bit with the same versions.
set -euo pipefail

main_packages=(
  clang-14 llvm-14-dev llvm-14-tools
  cmake ninja-build
  libcli11-dev libfmt-dev nlohmann-json3-dev zlib1g-dev nettle-dev liblzma-dev libbz2-dev libzstd-dev liblz4-dev libelf-dev
  libarchive-dev
  gnuplot-nox
)
test_packages=(
  clang-format-14
  libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  parallel pkg-config valgrind gcc g++
  slurmd slurmctld slurm-client munge
  chromium python3 python3-pandas
  qemu-user binutils-aarch64-linux-gnu
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
)

# Installed with the compiler rather than named above, and linked into the
# module: the C++ and C runtimes and the linker, native and for AArch64.
module_toolchain_packages=(
  libstdc++-12-dev libgcc-12-dev libc6-dev binutils
)

case ${1:-all} in
  main) packages=("${main_packages[@]}") ;;
  all) packages=("${main_packages[@]}" "${test_packages[@]}") ;;
  --print-versions)
    for package in "${main_packages[@]}" "${test_packages[@]}" "${module_toolchain_packages[@]}"; do
      version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) || version=""
      printf '%s %s\n' "$package" "${version:-not installed}"
    done | sort -u
    exit 0
    ;;
  *)
    echo "usage: $0 [main | --print-versions]" >&2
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
