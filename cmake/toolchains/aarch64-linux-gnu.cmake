# Cross build for 64-bit Arm Linux with clang, using Debian's cross toolchain
# (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# libgcc-12-dev-arm64-cross, binutils-aarch64-linux-gnu), which clang finds
# by itself from the target triple.  No --sysroot: the cross libc.so is a
# linker script with absolute paths under /usr/aarch64-linux-gnu, which a
# sysroot would prefix a second time.
#
# Built programs run under user-mode emulation; binfmt is not assumed, so the
# emulator is named explicitly and told where the target's loader and
# libraries live.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(BRENMAR_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${BRENMAR_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET ${BRENMAR_TARGET_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${BRENMAR_TARGET_TRIPLE})

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${BRENMAR_TARGET_TRIPLE})

# Target libraries come from the cross tree (and from prefixes the caller adds
# through CMAKE_PREFIX_PATH, such as a cross-built GoogleTest); header-only
# packages and programs come from the build machine.
set(CMAKE_LIBRARY_ARCHITECTURE ${BRENMAR_TARGET_TRIPLE})
