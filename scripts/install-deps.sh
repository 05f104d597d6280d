#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages.  Safe to
# run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  clang-14 llvm-14-dev llvm-14-tools libclang-rt-14-dev
  cmake ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev zlib1g-dev libssl-dev
  gnuplot-nox parallel
  chromium python3
  qemu-user binutils-aarch64-linux-gnu
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
)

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
