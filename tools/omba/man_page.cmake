# Makes omba.1 with help2man from the tool's own help: the main --help as
# help2man reads it, the static sections of omba.h2m, and a SUBCOMMANDS
# section made here from each `omba SUB --help`.
# Usage: cmake -DOMBA=<omba> -DHELP2MAN=<help2man> -DSTATIC=<omba.h2m>
#              -DOUTPUT=<omba.1> -P man_page.cmake
include(${CMAKE_CURRENT_LIST_DIR}/help_text.cmake)

# Text as roff: backslashes and hyphens escaped, no line taken for a request.
function(roff_text text variable)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# One subcommand's help: its summary, its usage, then each positional and
# option as a tagged paragraph (CLI11 writes "  NAMES  description").
function(subcommand_section name variable)
  execute_process(COMMAND ${OMBA} ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OMBA} ${name} --help failed (${status})")
  endif()
  string(REPLACE ";" "\\;" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(roff ".SS \"omba ${name}\"\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Usage: omba ${name} *(.*)$")
      roff_text("${CMAKE_MATCH_1}" rest)
      string(APPEND roff ".PP\n.B omba ${name}\n${rest}\n")
    elseif(line MATCHES "^([A-Z][a-z]+):$")
      string(APPEND roff ".PP\n${CMAKE_MATCH_1}:\n")
    elseif(line MATCHES "^  ([^ ].*[^ ])  +([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" option)
      roff_text("${CMAKE_MATCH_2}" text)
      string(APPEND roff ".TP\n\\fB${option}\\fR\n${text}\n")
    elseif(line MATCHES "^   +([^ ].*)$")  # a description carried onto its own line
      roff_text("${CMAKE_MATCH_1}" text)
      string(APPEND roff "${text}\n")
    elseif(NOT line STREQUAL "")
      roff_text("${line}" text)
      string(APPEND roff "${text}\n")
    endif()
  endforeach()
  set(${variable} "${roff}" PARENT_SCOPE)
endfunction()

omba_subcommands(${OMBA} names)
set(include "[SUBCOMMANDS]\nEach subcommand has its own \\fB\\-\\-help\\fR.\n")
foreach(name IN LISTS names)
  subcommand_section(${name} section)
  string(APPEND include "${section}")
endforeach()
get_filename_component(folder ${OUTPUT} DIRECTORY)
set(generated ${folder}/omba-subcommands.h2m)
file(WRITE ${generated} "${include}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr
          "--name=inspect, check, extract and make OMBA rasters"
          --include=${generated} --include=${STATIC} --output=${OUTPUT} ${OMBA}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "help2man failed (${status})")
endif()
