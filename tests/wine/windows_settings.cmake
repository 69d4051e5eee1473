# The Windows programs made inside a plain build take its program settings:
# configures a build of its own in WORK_DIR, then the Windows build within
# it, and reads what that one was given. A device that is a Linux path
# leaves the port at COMn; taking a setting back takes it back there too.
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

function(configure_with expect1 expect2 expect_tick)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} ${ARGN}
      -DBUILD_TESTING=OFF -DLOADER_DOS=OFF -DLOADER_MAN=OFF -DLOADER_QEMU=OFF
      -DLOADER_WINDOWS=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${out}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${build} --target windows-configure
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the Windows build did not configure:\n${out}")
  endif()
  load_cache(${build}/windows READ_WITH_PREFIX got_
    SERIAL_PORT1_DEVICE SERIAL_PORT2_DEVICE PAUSE_TICK_NS)
  if(NOT got_SERIAL_PORT1_DEVICE STREQUAL expect1 OR NOT got_SERIAL_PORT2_DEVICE STREQUAL expect2
     OR NOT got_PAUSE_TICK_NS STREQUAL expect_tick)
    message(SEND_ERROR "with ${ARGN}: the Windows build has ${got_SERIAL_PORT1_DEVICE}, "
      "${got_SERIAL_PORT2_DEVICE}, tick ${got_PAUSE_TICK_NS}; "
      "expected ${expect1}, ${expect2}, tick ${expect_tick}")
  endif()
endfunction()

configure_with(COM5 COM2 250
  -DSERIAL_PORT1_DEVICE=COM5 -DSERIAL_PORT2_DEVICE=/dev/ttyUSB1 -DPAUSE_TICK_NS=250)
configure_with(COM1 capture.bin 1000
  -DSERIAL_PORT1_DEVICE=/dev/ttyS0 -DSERIAL_PORT2_DEVICE=capture.bin -DPAUSE_TICK_NS=1000)
file(REMOVE_RECURSE ${WORK_DIR})
