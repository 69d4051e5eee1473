# Toolchain for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 on a 64-bit
# system, most ARM boards and servers); see linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LOADER_CROSS_TRIPLE aarch64-linux-gnu)
set(LOADER_DEB_ARCH arm64)
set(LOADER_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
