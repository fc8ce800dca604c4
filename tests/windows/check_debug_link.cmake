# Checks that a Windows piece ships without its debug information and points
# to the file that keeps it: FILE has no .debug_* section and a
# .gnu_debuglink naming FILE.debug, which holds the DWARF (.debug_info,
# .debug_line), as i686-w64-mingw32-objdump lists their sections.
# Usage: cmake -DOBJDUMP=<objdump> -DFILE=<Ombalib.dll or omba.exe> -P check_debug_link.cmake
cmake_minimum_required(VERSION 3.25)

# sections_of(<file> <variable>): objdump -h of the file.
function(sections_of file variable)
  execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE sections ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${file} failed: ${errors}")
  endif()
  set(${variable} "${sections}" PARENT_SCOPE)
endfunction()

get_filename_component(name ${FILE} NAME)
sections_of(${FILE} shipped)
sections_of(${FILE}.debug kept)
set(failures "")
if(shipped MATCHES " \\.debug_")
  string(APPEND failures "\n  ${name} still has debug sections")
endif()
if(NOT shipped MATCHES " \\.gnu_debuglink ")
  string(APPEND failures "\n  ${name} has no .gnu_debuglink")
else()
  execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink ${FILE} OUTPUT_VARIABLE link)
  # objdump shows the section's bytes with their text at the right, 16 a line.
  string(REGEX REPLACE " +\n" "\n" link "${link}")
  string(REGEX REPLACE "[^\n]*  ([^\n]*)\n" "\\1" text "${link}")
  string(FIND "${text}" "${name}.debug" found)
  if(found EQUAL -1)
    string(APPEND failures "\n  ${name}'s .gnu_debuglink does not name ${name}.debug: ${link}")
  endif()
endif()
foreach(section IN ITEMS .debug_info .debug_line)
  if(NOT kept MATCHES " \\${section} ")
    string(APPEND failures "\n  ${name}.debug has no ${section}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${FILE}:${failures}")
endif()
message(STATUS "${name}: stripped, its debug information in ${name}.debug")
