# The builds of the programs that the end-to-end tests and linemon's tests
# run, and the library they preload. Included by tests/CMakeLists.txt, and
# on its own by a cross build (LOADER_TEST_PROGRAMS), whose programs the
# host's tests run through an emulator.
# The real programs, built with devices that each test links to its own
# pseudo-terminals in the directory the program runs in.
# Their sysfs is "sysfs" there too, and their /run "run": trees the test
# makes, or none.
set(LOADER_SYSFS_ROOT sysfs)
set(LOADER_RUN_ROOT run)
add_posix_platform(platform_posix_e2e port1 port2 ${PAUSE_TICK_NS} OFF)
set(E2E_DIR ${CMAKE_BINARY_DIR}/tests/e2e)
foreach(program IN LISTS LOADER_PROGRAMS)
  add_loader(e2e_${program} ${program} platform_posix_e2e)
  set_target_properties(e2e_${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${E2E_DIR})
  list(APPEND e2e_programs e2e_${program})
endforeach()
# The same without pacing pauses or character times, for runs that send many
# kilobytes.
add_posix_platform(platform_posix_e2e_tick0 port1 port2 0 ON)
foreach(program IN LISTS LOADER_PROGRAMS)
  add_loader(e2e_tick0_${program} ${program} platform_posix_e2e_tick0)
  set_target_properties(e2e_tick0_${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${E2E_DIR}/tick0)
  list(APPEND e2e_programs e2e_tick0_${program})
endforeach()
unset(LOADER_SYSFS_ROOT)
unset(LOADER_RUN_ROOT)

# Preloaded into a program to make a read fail part way through a file.
add_library(fail_read MODULE ${CMAKE_CURRENT_LIST_DIR}/fail_read.cpp)
target_link_libraries(fail_read PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(fail_read PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${E2E_DIR}/lib)

# A cross build's own copy of what linemon's tests preload into linemon (the
# host's tools/linemon/tests builds it for the host).
if(CMAKE_CROSSCOMPILING)
  add_library(late_wait SHARED ${PROJECT_SOURCE_DIR}/tools/linemon/tests/late_wait.cpp)
  target_link_libraries(late_wait PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(late_wait PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${E2E_DIR}/lib)
  add_library(slow_look SHARED ${PROJECT_SOURCE_DIR}/tools/linemon/tests/slow_look.cpp)
  target_link_libraries(slow_look PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(slow_look PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${E2E_DIR}/lib)
endif()


# A 64-bit ARM build's programs for a guest whose port 1 is the PL011
# (/dev/ttyAMA0) and port 2 the guest's console (/dev/ttyS0), static: the
# guest has no shared libraries.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  add_posix_platform(platform_posix_pl011 /dev/ttyAMA0 /dev/ttyS0 1000)
  foreach(program IN LISTS LOADER_PROGRAMS)
    add_loader(pl011_${program} ${program} platform_posix_pl011)
    target_link_options(pl011_${program} PRIVATE -static)
    set_target_properties(pl011_${program} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/pl011 OUTPUT_NAME ${program})
  endforeach()
  # The Raspberry Pi guest's (tests/qemu/raspi_rows.py): the release's ports
  # and s19load-port, which the package's rule runs there.
  add_posix_platform(platform_posix_raspi /dev/s19load-port1 /dev/s19load-port2 1000)
  foreach(program IN LISTS LOADER_PROGRAMS)
    add_loader(raspi_${program} ${program} platform_posix_raspi)
    target_link_options(raspi_${program} PRIVATE -static)
    set_target_properties(raspi_${program} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/raspi OUTPUT_NAME ${program})
  endforeach()
  add_s19load_port(raspi_s19load_port /sys /run/udev/data /dev /etc/udev/rules.d /var/run/utmp
    /bin/udevadm 0)
  target_link_options(raspi_s19load_port PRIVATE -static)
  set_target_properties(raspi_s19load_port PROPERTIES OUTPUT_NAME s19load-port
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/raspi)
endif()
