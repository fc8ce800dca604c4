# scripts/check-layers.py over a small tree in WORK: a format file that
# includes a header of the host layer must fail the check, named by file and
# line, and the same tree without that line must pass.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/src/hostapi/file_table.h "// the host's table\n")
file(WRITE ${WORK}/src/format/raster_header.h "// the header\n")

function(check source expected_rc)
  file(WRITE ${WORK}/src/format/raster_header.cc "${source}")
  execute_process(COMMAND ${PYTHON} ${CHECK} --root ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "the check exited ${rc}, not ${expected_rc}:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

check("#include \"format/raster_header.h\"\n" 0)
check("#include \"format/raster_header.h\"\n#include \"hostapi/file_table.h\"\n" 1)
set(expected "src/format/raster_header.cc:2: the format layer includes hostapi/file_table.h")
string(FIND "${out}" "${expected}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the check did not say '${expected}':\n${out}")
endif()
