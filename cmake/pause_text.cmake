# A pause of count ticks of PAUSE_TICK_NS in milliseconds, as short as it
# can be written: 4096 ticks of 1000 ns give "4.096 ms". For the documents
# that are filled in with a build's settings.
function(pause_text count out)
  math(EXPR ns "${count} * ${PAUSE_TICK_NS}")
  math(EXPR whole "${ns} / 1000000")
  math(EXPR fraction "${ns} % 1000000 + 1000000")
  string(SUBSTRING "${fraction}" 1 6 fraction)
  string(REGEX REPLACE "0+$" "" fraction "${fraction}")
  if(fraction STREQUAL "")
    set(${out} "${whole} ms" PARENT_SCOPE)
  else()
    set(${out} "${whole}.${fraction} ms" PARENT_SCOPE)
  endif()
endfunction()
