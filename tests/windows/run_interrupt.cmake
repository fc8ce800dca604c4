# Runs win_interrupt.exe under Wine in a console: Wine gives a console
# program one when it runs on a terminal, so it runs under script(1), on a
# pseudo-terminal of its own, where GenerateConsoleCtrlEvent reaches the
# program's console handler. Each write (an extraction, at its raw cells, at
# its .prj copy and at its host's .hdr written again with its byteorder line;
# a raster as pack writes it) must end there, with out\ empty: no staged file, the one held
# open for writing included, and no output.
# Usage: cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DWINEPREFIX=<folder>
#              -DSCRIPT=<script> -DPROGRAM=<win_interrupt.exe> -DTOOL=<omba>
#              -DWORK=<folder> -P run_interrupt.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${TOOL} -q sample . WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "omba sample could not make the raster: ${status}")
endif()
set(failures "")
foreach(mode extract prj byteorder pack)
  file(REMOVE_RECURSE "${WORK}/out")
  execute_process(COMMAND ${SCRIPT} -qec "'${WINE}' '${PROGRAM}' ${mode}" /dev/null
                  WORKING_DIRECTORY "${WORK}" INPUT_FILE /dev/null OUTPUT_VARIABLE printed
                  ERROR_VARIABLE printed TIMEOUT 60)
  file(GLOB left RELATIVE "${WORK}/out" "${WORK}/out/*")
  if(printed MATCHES "win_interrupt: [^\r\n]*")
    string(APPEND failures "\n  ${mode}: ${CMAKE_MATCH_0}")
  elseif(NOT EXISTS "${WORK}/out")
    string(APPEND failures "\n  ${mode}: the program never started: ${printed}")
  elseif(left)
    string(APPEND failures "\n  ${mode}: the interrupted write left ${left}")
  endif()
endforeach()
execute_process(COMMAND ${WINESERVER} -w)
if(failures)
  message(FATAL_ERROR "omba.exe's files outlive a Ctrl-C:${failures}")
endif()
message(STATUS "the interrupted extraction and raster left nothing in out/")
