# scripts/check-layers.py over a small tree in WORK: a file of FOLDER that
# includes OWN, a header its layer may use, passes the check; with a second
# line that includes REFUSED, a header its layer may not use, the check fails
# and names that file and line.
file(REMOVE_RECURSE ${WORK})

# Where a header named as an include names it: "layer/x.h" under src/, a
# name without a folder beside the including file.
function(header_path name out)
  if(name MATCHES "/")
    set(${out} ${WORK}/src/${name} PARENT_SCOPE)
  else()
    set(${out} ${WORK}/${FOLDER}/${name} PARENT_SCOPE)
  endif()
endfunction()
foreach(name IN ITEMS ${OWN} ${REFUSED})
  header_path(${name} path)
  file(WRITE ${path} "// a header\n")
endforeach()

function(check source expected_rc)
  file(WRITE ${WORK}/${FOLDER}/probe.cc "${source}")
  execute_process(COMMAND ${PYTHON} ${CHECK} --root ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "the check exited ${rc}, not ${expected_rc}:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

check("#include \"${OWN}\"\n" 0)
check("#include \"${OWN}\"\n#include \"${REFUSED}\"\n" 1)
string(REGEX MATCH "${FOLDER}/probe.cc:2: [^\n]* includes ${REFUSED} of " said "${out}")
if(NOT said)
  message(FATAL_ERROR "the check did not name ${FOLDER}/probe.cc:2 and ${REFUSED}:\n${out}")
endif()
