# Toolchain for 32-bit ARM Linux with hardware floating point (Raspberry Pi
# OS's 32-bit system, ARMv7 boards); see linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LOADER_CROSS_TRIPLE arm-linux-gnueabihf)
set(LOADER_DEB_ARCH armhf)
set(LOADER_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
