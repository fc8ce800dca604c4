# Runs the Windows test host under Wine in the work folder twice: with no
# worker threads (OMBA_NUM_THREADS=0) into wine_out_none/, and with four
# into wine_out/, each time into fresh wine_out/ and wine_share/ folders.
# Usage: cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DWINEPREFIX=<folder>
#              -DHOST=<win_host.exe> -DWORK=<folder> -P run_host.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
file(REMOVE_RECURSE "${WORK}/wine_out_none")
foreach(threads 0 4)
  file(REMOVE_RECURSE "${WORK}/wine_out" "${WORK}/wine_share")
  set(ENV{OMBA_NUM_THREADS} ${threads})
  execute_process(COMMAND ${WINE} ${HOST} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
  # Let the prefix's server end with its last program, so that nothing of
  # this run outlives the test.
  execute_process(COMMAND ${WINESERVER} -w)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "win_host under Wine with OMBA_NUM_THREADS=${threads} failed: ${status}")
  endif()
  if(threads EQUAL 0)
    file(RENAME "${WORK}/wine_out" "${WORK}/wine_out_none")
  endif()
endforeach()
