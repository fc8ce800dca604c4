# Runs win_counts.exe under Wine in the work folder.
# Usage: cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DWINEPREFIX=<folder>
#              -DPROGRAM=<win_counts.exe> -DWORK=<folder> -P run_counts.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
file(REMOVE_RECURSE "${WORK}/wine_counts")
execute_process(COMMAND ${WINE} ${PROGRAM} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
# The prefix's server ends with its last program: nothing outlives the test.
execute_process(COMMAND ${WINESERVER} -w)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "win_counts under Wine failed: ${status}")
endif()
