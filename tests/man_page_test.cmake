# The man page renders without a warning and names every subcommand that
# `omba --help` lists. Prints "SKIPPED: ..." when there is no page (no
# help2man at build time) or no groff to render it.
# Usage: cmake -DOMBA=<omba> -DPAGE=<omba.1 or empty> -P man_page_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../tools/omba/help_text.cmake)
if(PAGE STREQUAL "")
  message("SKIPPED: no man page was made (help2man is not installed)")
  return()
endif()
find_program(GROFF groff)
if(NOT GROFF)
  message("SKIPPED: groff (groff-base) is not installed")
  return()
endif()
# Plain text: no escape sequences, no overstriking.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff renders ${PAGE} with status ${status}:\n${warnings}")
endif()
omba_subcommands(${OMBA} names)
foreach(name IN LISTS names)
  if(NOT text MATCHES "\n   omba ${name}\n")
    message(FATAL_ERROR "the man page has no section for the subcommand ${name}:\n${text}")
  endif()
endforeach()
message("the man page names ${names}")
