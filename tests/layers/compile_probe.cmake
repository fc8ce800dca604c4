# Compiles one line, #include "${OWN}", and then one line, #include
# "${REFUSED}", with the include roots ROOTS (separated by |) alone: the first
# must compile and the second must fail for want of that header.
string(REPLACE "|" ";" roots "${ROOTS}")
set(flags -std=c++20 -fsyntax-only)
foreach(root IN LISTS roots)
  list(APPEND flags -I${root})
endforeach()

file(MAKE_DIRECTORY ${WORK})
function(compile header result output)
  file(WRITE ${WORK}/probe.cc "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} ${WORK}/probe.cc
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

compile(${OWN} rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OWN} does not compile with the roots ${roots}:\n${out}")
endif()
compile(${REFUSED} rc out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${REFUSED} compiles with the roots ${roots}: the layer can reach it")
endif()
string(FIND "${out}" "${REFUSED}" named)
if(named EQUAL -1)
  message(FATAL_ERROR "${REFUSED} failed for another reason than its absence:\n${out}")
endif()
message(STATUS "refused as it should be:\n${out}")
