# Shared part of the ARM Linux toolchains (arm64.cmake, armhf.cmake): clang
# for the target triple, against Debian's cross sysroot (libc6-dev-*-cross,
# libstdc++-12-dev-*-cross) and binutils (binutils-<triple>). Clang, and not
# Debian's g++-<triple>: those conflict with g++-multilib, which the DOS
# build needs, while the sysroot packages do not.
set(CMAKE_SYSTEM_NAME Linux)
set(LOADER_PLATFORM posix)

find_program(LOADER_CROSS_CXX NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_CXX_COMPILER ${LOADER_CROSS_CXX})
set(CMAKE_CXX_COMPILER_TARGET ${LOADER_CROSS_TRIPLE})
# The host's ar cannot index objects of another machine.
find_program(CMAKE_AR ${LOADER_CROSS_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB ${LOADER_CROSS_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_STRIP ${LOADER_CROSS_TRIPLE}-strip REQUIRED)
find_program(CMAKE_OBJCOPY ${LOADER_CROSS_TRIPLE}-objcopy REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${LOADER_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# What runs the target's programs here (the tests, the package test):
# qemu-user with the sysroot as the root of its shared libraries.
find_program(LOADER_QEMU_USER qemu-${LOADER_QEMU_ARCH}-static)
if(LOADER_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOADER_QEMU_USER} -L /usr/${LOADER_CROSS_TRIPLE})
endif()
