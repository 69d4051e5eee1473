# Compiles each core file as 16-bit freestanding code and checks that no
# core file includes a library header but <cstdint> and <cstddef>.
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/core/*.[ch]pp)
foreach(file IN LISTS files)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include <")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^#include <(cstdint|cstddef)>$")
      message(SEND_ERROR "${file}: ${line}")
    endif()
  endforeach()
  # No compiler for 16-bit code on this machine (not an x86 one): the
  # headers are checked, the compile is left to a machine that has one.
  if(NOT file MATCHES "\\.cpp$" OR NOT COMPILER)
    continue()
  endif()
  execute_process(
    COMMAND ${COMPILER} -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions
            -fno-rtti -nostdlib -Os -Wall -Wextra -Werror -I${SOURCE_DIR} -DLOADER_PROGRAM="loadall1"
            -c ${SOURCE_DIR}/${file} -o /dev/null
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "${file} does not build for 16-bit real mode")
  endif()
endforeach()
