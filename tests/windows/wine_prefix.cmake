# Makes the tests' Wine prefix once (see wine_env.cmake). Later runs find the
# marker and return.
# Usage: cmake -DWINEBOOT=<wineboot> -DWINESERVER=<wineserver> -DWINEPREFIX=<folder>
#              -P wine_prefix.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
set(prefix "${WINEPREFIX}")
set(marker "${prefix}/.ombalib-ready")
if(EXISTS "${marker}")
  message(STATUS "Wine prefix ${prefix} is ready")
  return()
endif()

file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${WINEBOOT} -i RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
# The prefix is complete once its server has written the registry and ended.
execute_process(COMMAND ${WINESERVER} -w)
if(NOT status EQUAL 0 OR NOT EXISTS "${prefix}/system.reg")
  message(FATAL_ERROR "wineboot -i could not make a 32-bit prefix in ${prefix} "
                      "(are wine and wine32:i386 installed?): ${status}\n${output}")
endif()
file(TOUCH "${marker}")
message(STATUS "Wine prefix ${prefix} made")
