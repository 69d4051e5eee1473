# s19load-port: lists the serial ports and assigns port 1 and port 2 of the
# loaders with a udev rules file. Where it reads the system and writes its
# rule is fixed when it is built: a test build reads trees of the test's own
# in the folder it runs in, the guest's is the release's, static.
# Included by the top CMakeLists.txt before the tests, which build their own.
set(S19LOAD_PORT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(s19load_port_rule_values STATIC ${S19LOAD_PORT_DIR}/rule_values.cpp)
target_include_directories(s19load_port_rule_values PUBLIC ${S19LOAD_PORT_DIR})
# Device strings are shown by the rule every tool shows outside text by.
target_link_libraries(s19load_port_rule_values PUBLIC platform_common)

function(add_s19load_port target sysfs udev_data dev rules utmp udevadm test_admin)
  # Run by its path, never looked up in the PATH of whoever runs sudo.
  if(NOT IS_ABSOLUTE "${udevadm}")
    message(FATAL_ERROR "s19load-port runs udevadm by an absolute path, not ${udevadm}")
  endif()
  add_executable(${target} ${S19LOAD_PORT_DIR}/main.cpp ${S19LOAD_PORT_DIR}/ports.cpp
    ${S19LOAD_PORT_DIR}/rules.cpp ${S19LOAD_PORT_DIR}/pi.cpp
    ${S19LOAD_PORT_DIR}/folder.cpp)
  target_compile_definitions(${target} PRIVATE
    SYSFS_DIR="${sysfs}" UDEV_DATA_DIR="${udev_data}" DEV_DIR="${dev}" RULES_DIR="${rules}"
    UTMP_PATH="${utmp}" UDEVADM="${udevadm}" TEST_ADMIN_FROM_ENV=${test_admin}
    S19LOAD_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${target} PRIVATE s19load_port_rule_values)
endfunction()
