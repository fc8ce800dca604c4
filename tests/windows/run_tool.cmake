# omba.exe under Wine against the Linux omba of the same build. The Linux tool
# makes the inputs in in/ (sample rasters, copies under names with spaces and
# non-ASCII letters, a folder long enough to take paths past 79 characters,
# BIL images to pack, a file that is no raster); then every case of the table
# below runs on both sides, the Linux tool writing into linux/ and omba.exe
# into wine/, with Windows names on the Wine side. Each case must end with its
# exit status on both sides, the two outputs must be the same files byte for
# byte (a raster's creation stamp aside), what the tools print on stdout must
# be the same once the names are written the Windows way, and in/ must come
# out untouched.
# Usage: cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DWINEPREFIX=<folder>
#              -DTOOL=<omba> -DTOOL_EXE=<omba.exe> -DWORK=<folder> -P run_tool.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
# Wine reads the names on its command line, and names on disk, in the Unix
# locale's encoding: UTF-8 here, whatever the caller's locale.
set(ENV{LC_ALL} C.UTF-8)

set(long "a folder whose name alone takes every path below it past the host's 79 characters")
set(failures "")
function(fail message)
  set(failures "${failures}\n  ${message}" PARENT_SCOPE)
endfunction()

# --- The inputs, made by the Linux tool --------------------------------------

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/in/${long}" "${WORK}/in/bil" "${WORK}/linux/${long}"
     "${WORK}/wine/${long}")
function(make_input)
  execute_process(COMMAND ${TOOL} ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "omba ${ARGN} could not make an input: ${errors}")
  endif()
endfunction()
make_input(sample in)
file(COPY_FILE "${WORK}/in/landcover.OMB" "${WORK}/in/land cover.OMB")
file(COPY_FILE "${WORK}/in/landcover.clr" "${WORK}/in/land cover.clr")
file(COPY_FILE "${WORK}/in/elevation.OMB" "${WORK}/in/${long}/Höhe über See.OMB")
file(WRITE "${WORK}/in/notes.OMB" "not a raster, though named like one\n")
make_input(extract "in/land cover.OMB" "in/bil/land cover.bil")
make_input(extract in/elevation.OMB in/bil/höhe.bil --window 503000 4199000 521000 4185000)

file(GLOB_RECURSE inputs LIST_DIRECTORIES false RELATIVE "${WORK}/in" "${WORK}/in/*")
set(input_hashes "")
foreach(input IN LISTS inputs)
  file(SHA256 "${WORK}/in/${input}" hash)
  list(APPEND input_hashes "${input}=${hash}")
endforeach()

# --- The cases ---------------------------------------------------------------
# tool_case(NAME STATUS STYLE ARGS...): ARGS name files as @IN@/... and
# @OUT@/...; on Linux they are absolute (relative for RELATIVE). STYLE says
# how the Wine side writes them:
#   DRIVE     Z:\...\in\land cover.OMB
#   SLASHES   Z:/.../in/land cover.OMB
#   RELATIVE  in\land cover.OMB, against the work folder
#   ROOTED    /.../in/land cover.OMB, rooted on the current drive
# wine_case(...) runs on the Wine side only: for Windows' own rules of names.
# STDERR=<text> after the arguments: what stderr must hold on both sides.
# Stdout is compared unless a name has non-ASCII letters (Linux prints them in
# UTF-8, Windows in the ANSI code page) or the style is ROOTED (a name the
# tool prints as given keeps its slashes there).

set(case_names "")
macro(tool_case name status style)
  list(APPEND case_names ${name})
  set(case_${name}_status ${status})
  set(case_${name}_style ${style})
  set(case_${name}_args ${ARGN})
  set(case_${name}_sides linux wine)
endmacro()
macro(wine_case name)
  tool_case(${name} ${ARGN})
  set(case_${name}_sides wine)
endmacro()

tool_case(info_drive 0 DRIVE info "@IN@/land cover.OMB")
tool_case(info_default_extension 0 RELATIVE info "@IN@/land cover")
tool_case(info_long_folder 0 DRIVE info "@IN@/${long}/Höhe über See.OMB")
tool_case(info_no_raster 1 DRIVE info "@IN@/notes.OMB")
tool_case(info_missing 1 ROOTED info "@IN@/missing.OMB")
tool_case(check_row_index 0 SLASHES check "@IN@/elevation.OMB")
tool_case(check_long_folder 0 DRIVE check "@IN@/${long}/Höhe über See")
tool_case(check_no_raster 1 RELATIVE check "@IN@/notes.OMB")
tool_case(extract_whole 0 DRIVE extract "@IN@/land cover.OMB" "@OUT@/land cover.bil")
tool_case(extract_window 0 RELATIVE extract @IN@/elevation "@OUT@/elevation window.bil"
          --window 503000 4198000 515000 4190000 --size 300 200 --host-header
          --byteorder-keyword)
tool_case(extract_long_folder 0 DRIVE extract "@IN@/${long}/Höhe über See.OMB"
          "@OUT@/${long}/Höhe.bil" --window 510000 4195000 520000 4185000 --size 97 61)
# Replaces the files of extract_whole; its colour map, now stale, goes.
tool_case(extract_over_earlier_output 0 DRIVE extract @IN@/elevation.OMB "@OUT@/land cover.bil"
          --window 500000 4200000 506000 4196000)
tool_case(extract_rooted 0 ROOTED extract @IN@/landcover.OMB @OUT@/rooted.bil
          --window 501000 4199000 502000 4198000)
tool_case(extract_into_missing_folder 1 DRIVE extract @IN@/landcover.OMB
          "@OUT@/no such folder/x.bil" "STDERR=there is no folder")
tool_case(extract_over_its_input 1 DRIVE extract "@IN@/land cover.OMB" "@IN@/land cover.OMB"
          "STDERR=Attempt to REWRITE open file")
tool_case(extract_over_its_colours 1 RELATIVE extract "@IN@/land cover.OMB" "@IN@/land cover.bil"
          "STDERR=it would replace the input")
tool_case(extract_inverted_window 2 DRIVE extract @IN@/landcover.OMB @OUT@/x.bil
          --window 2 1 0 0)
tool_case(unknown_subcommand 2 DRIVE frob @IN@/landcover.OMB)
tool_case(pack_8_bit 0 DRIVE pack "@IN@/bil/land cover.bil" "@OUT@/packed land.OMB" --index)
tool_case(pack_16_bit_long_folder 0 RELATIVE pack @IN@/bil/höhe.bil
          "@OUT@/${long}/höhe packed.OMB" --excluded 0)
tool_case(pack_over_its_input 1 DRIVE pack "@IN@/bil/land cover.bil" "@IN@/bil/land cover.bil"
          "STDERR=would replace the image")
tool_case(pack_into_missing_folder 1 DRIVE pack "@IN@/bil/land cover.bil"
          "@OUT@/no such folder/x.OMB" "STDERR=there is no folder")
tool_case(sample_new_folders 0 DRIVE sample "@OUT@/new folder/sample")
# GDAL's names, which omba.exe, built without GDAL, refuses in one sentence
# before it reads or writes anything: no server listens at 127.0.0.1:1, and
# none is asked. (omba.exe has no preview: it is built without libspng.)
set(local_only "this omba is built without GDAL and reads and writes local files only")
set(remote /vsicurl/http://127.0.0.1:1/x.OMB)
wine_case(info_gdal_name 1 DRIVE info ${remote} "STDERR=^omba: info: ${remote}: ${local_only}\r?\n$")
wine_case(check_gdal_name 1 DRIVE check /vsis3/bucket/x.OMB
          "STDERR=^omba: check: /vsis3/bucket/x.OMB: ${local_only}\r?\n$")
wine_case(extract_from_gdal_name 1 DRIVE extract ${remote} @OUT@/from_remote.bil
          "STDERR=^omba: extract: ${remote}: ${local_only}\r?\n$")
wine_case(extract_to_gdal_name 1 DRIVE extract @IN@/landcover.OMB /vsis3/bucket/x.bil
          "STDERR=^omba: extract: /vsis3/bucket/x.bil: ${local_only}\r?\n$")
wine_case(pack_from_gdal_name 1 DRIVE pack /vsicurl/http://127.0.0.1:1/x.tif @OUT@/from_remote.OMB
          "STDERR=^omba: pack: /vsicurl/http://127.0.0.1:1/x.tif: ${local_only}\r?\n$")
wine_case(pack_to_gdal_name 1 DRIVE pack "@IN@/bil/land cover.bil" /vsis3/bucket/x.OMB
          "STDERR=^omba: pack: /vsis3/bucket/x.OMB: ${local_only}\r?\n$")
wine_case(extract_over_its_input_in_capitals 1 DRIVE extract "@IN@/land cover.OMB"
          "@IN@/LAND COVER.omb" "STDERR=Attempt to REWRITE open file")
wine_case(pack_over_its_input_in_capitals 1 DRIVE pack "@IN@/bil/land cover.bil"
          "@IN@/BIL/Land Cover.BIL" "STDERR=would replace the image")

# --- Running a case on one side ----------------------------------------------

# The arguments of a case on `side`, in *command; *ascii is false when a name
# has a byte beyond ASCII.
function(side_arguments name side command ascii)
  set(words "")
  set(plain TRUE)
  set(style ${case_${name}_style})
  foreach(arg IN LISTS case_${name}_args)
    if(arg MATCHES "^STDERR=")
      continue()
    endif()
    if(NOT arg MATCHES "@IN@|@OUT@")
      list(APPEND words "${arg}")
      continue()
    endif()
    if(NOT arg MATCHES "^[ -~]*$")
      set(plain FALSE)
    endif()
    if(style STREQUAL "RELATIVE")
      set(root "")
    else()
      set(root "${WORK}/")
    endif()
    string(REPLACE "@IN@" "${root}in" arg "${arg}")
    string(REPLACE "@OUT@" "${root}${side}" arg "${arg}")
    if(side STREQUAL "wine" AND style MATCHES "^(DRIVE|SLASHES)$")
      set(arg "Z:${arg}")
    endif()
    if(side STREQUAL "wine" AND style MATCHES "^(DRIVE|RELATIVE)$")
      string(REPLACE "/" "\\" arg "${arg}")
    endif()
    list(APPEND words "${arg}")
  endforeach()
  set(${command} "${words}" PARENT_SCOPE)
  set(${ascii} ${plain} PARENT_SCOPE)
endfunction()

# What Linux printed, with names written as omba.exe writes them: full paths
# on drive Z: with backslashes, wine/ for linux/, lines ended by CR LF (text
# mode of the C runtime), which are taken back to LF before comparing.
function(as_windows_prints text result)
  string(REPLACE "${WORK}/linux" "${WORK}/wine" text "${text}")
  string(REPLACE "${WORK}/" "Z:${WORK}/" text "${text}")
  string(REPLACE "/" "\\" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# One server for the whole run: left to itself, a server ends a few seconds
# after a program ends, and a run that starts meanwhile waits two seconds for
# the next. It would end by itself 60 s after the last program, should this
# script stop before it ends the server.
execute_process(COMMAND ${WINESERVER} -p60 OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
# A staged file of extract_long_folder's target, whose name has non-ASCII
# letters, left by a process of this host that no longer runs: that case's
# write must find it in the folder's listing and remove it, on both sides.
function(staging_host result)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE host OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[.].*" "" host "${host}")
  string(REGEX REPLACE "[^A-Za-z0-9._]" "_" host "${host}")
  string(SUBSTRING "${host}" 0 32 host)
  set(${result} "${host}" PARENT_SCOPE)
endfunction()
staging_host(linux_host hostname)
staging_host(wine_host ${WINE} hostname)
file(WRITE "${WORK}/linux/${long}/Höhe.bil.partial-${linux_host}-2147483646" "stale")
file(WRITE "${WORK}/wine/${long}/Höhe.bil.partial-${wine_host}-2147483646" "stale")
foreach(name IN LISTS case_names)
  set(expected ${case_${name}_status})
  set(stderr_text "")
  foreach(arg IN LISTS case_${name}_args)
    if(arg MATCHES "^STDERR=(.*)$")
      set(stderr_text "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  foreach(side IN LISTS case_${name}_sides)
    side_arguments(${name} ${side} arguments ascii)
    if(side STREQUAL "wine")
      set(program ${WINE} ${TOOL_EXE})
    else()
      set(program ${TOOL})
    endif()
    # Into files: a Wine run whose output is a pipe to CMake holds it for
    # more than a second after the program ends.
    execute_process(COMMAND ${program} ${arguments} WORKING_DIRECTORY "${WORK}"
                    RESULT_VARIABLE status OUTPUT_FILE "${WORK}/stdout.txt"
                    ERROR_FILE "${WORK}/stderr.txt")
    file(READ "${WORK}/stdout.txt" out_${side})
    file(READ "${WORK}/stderr.txt" err)
    string(REPLACE "\r\n" "\n" out_${side} "${out_${side}}")
    if(NOT status STREQUAL expected)
      fail("${name} on ${side}: exit status ${status}, not ${expected}\n    ${arguments}\n    ${err}")
    elseif(stderr_text AND NOT err MATCHES "${stderr_text}")
      fail("${name} on ${side}: stderr without \"${stderr_text}\": ${err}")
    endif()
  endforeach()
  if(ascii AND NOT case_${name}_style STREQUAL "ROOTED" AND "linux" IN_LIST case_${name}_sides)
    as_windows_prints("${out_linux}" windows_out)
    if(NOT windows_out STREQUAL out_wine)
      fail("${name}: stdout differs\n--- Linux, as Windows names it ---\n${windows_out}"
           "--- Wine ---\n${out_wine}")
    endif()
  endif()
endforeach()
foreach(stale "linux/${long}/Höhe.bil.partial-${linux_host}-2147483646"
              "wine/${long}/Höhe.bil.partial-${wine_host}-2147483646")
  if(EXISTS "${WORK}/${stale}")
    fail("the stale staged file ${stale} was not removed")
  endif()
endforeach()
# Nothing of this run outlives the test: the server is told to end, which
# it does once it has saved the prefix.
execute_process(COMMAND ${WINESERVER} -k)
execute_process(COMMAND ${WINESERVER} -w)

# --- The outputs and the inputs ----------------------------------------------

include(${CMAKE_CURRENT_LIST_DIR}/raster_bytes.cmake)

file(GLOB_RECURSE linux_files LIST_DIRECTORIES false RELATIVE "${WORK}/linux" "${WORK}/linux/*")
file(GLOB_RECURSE wine_files LIST_DIRECTORIES false RELATIVE "${WORK}/wine" "${WORK}/wine/*")
set(only_linux ${linux_files})
set(only_wine ${wine_files})
if(wine_files)
  list(REMOVE_ITEM only_linux ${wine_files})
endif()
if(linux_files)
  list(REMOVE_ITEM only_wine ${linux_files})
endif()
if(only_linux)
  fail("written on Linux only: ${only_linux}")
endif()
if(only_wine)
  fail("written under Wine only: ${only_wine}")
endif()
compare_files("${WORK}/linux" "${WORK}/wine" "${linux_files}" same differing)
foreach(output IN LISTS differing)
  fail("${output} differs between linux/ and wine/")
endforeach()

file(GLOB_RECURSE inputs_after LIST_DIRECTORIES false RELATIVE "${WORK}/in" "${WORK}/in/*")
if(NOT inputs_after STREQUAL inputs)
  fail("in/ holds other files than it was given: ${inputs_after}")
endif()
foreach(entry IN LISTS input_hashes)
  string(REGEX REPLACE "=[0-9a-f]+$" "" input "${entry}")
  file(SHA256 "${WORK}/in/${input}" hash)
  if(NOT entry STREQUAL "${input}=${hash}")
    fail("in/${input} was changed")
  endif()
endforeach()

list(LENGTH case_names count)
if(failures)
  message(FATAL_ERROR "omba.exe under Wine and omba on Linux disagree:${failures}")
endif()
message(STATUS "${count} cases agree; ${same} output files identical in linux/ and wine/")
