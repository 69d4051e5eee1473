# Toolchain for the MS-DOS programs: the host's GNU compiler makes 16-bit
# real-mode code for a 386 or later (-m16), and ld links it flat at offset
# 0x100 with our own script; objcopy turns that into the .COM image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(LOADER_PLATFORM dos)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
# No library, no start-up but our own; arguments in registers and a 4-byte
# stack alignment keep the programs small, as nothing outside calls them.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib \
-fno-pic -fno-asynchronous-unwind-tables -mregparm=3 -mpreferred-stack-boundary=2 -malign-data=abi -fomit-frame-pointer")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "Build type")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_ASM_FLAGS_MINSIZEREL_INIT "")
# The compiler checks cannot link a program for this target.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(DOS_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../platform/dos/com.ld)
set(CMAKE_CXX_LINK_EXECUTABLE
  "ld -m elf_i386 -T \"${DOS_LINKER_SCRIPT}\" --no-warn-rwx-segments -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
