# The Windows release as a user gets it: `cpack -G ZIP` in the cross build
# makes the zip, which is unpacked and must hold exactly the release's files;
# a C program (release_app.c) is compiled against the zip's header and
# libOmbalib.dll.a with mingw-w64's gcc, as README-windows.txt says, and a
# program without a C runtime (release_msvc.c) is linked by lld-link against
# its Ombalib.lib, as MSVC's link would. Under Wine, beside the zip's DLL,
# they and the zip's omba.exe (info, check, extract, pack of a BIL) run on
# copies of the same inputs as the Linux library (the same C program built
# for Linux) and the Linux omba: the files written must be the same byte for
# byte (a raster's creation stamp aside) and what they print the same once
# the folders are written alike. Last, the commands of the docs marked
# `windows-release` run in a folder holding the zip (tests/docs_blocks.py).
# Usage: cmake -DCPACK=<cpack> -DCROSS_DIR=<cross build> -DVERSION=<x.y.z>
#              -DWORK=<folder> -DWINE=<wine> -DWINESERVER=<wineserver>
#              -DWINEPREFIX=<folder> -DMINGW_CC=<i686-w64-mingw32-gcc>
#              -DTOOL=<omba> -DLINUX_APP=<release_app> -DCLANG=<clang or empty>
#              -DLLD_LINK=<lld-link or empty> -DPYTHON=<python3> -DSOURCE=<source>
#              -P run_release.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/raster_bytes.cmake)
set(ENV{LC_ALL} C.UTF-8)

set(failures "")
function(fail message)
  set(failures "${failures}\n  ${message}" PARENT_SCOPE)
endfunction()
# run(FOLDER PROGRAM ARGS...): runs it, its stdout in ${run_out}, its exit
# status in ${run_status}; stdout and stderr go through files, since a Wine
# run whose output is a pipe to CMake holds it for a second after it ends.
function(run folder)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status
                  OUTPUT_FILE "${WORK}/stdout.txt" ERROR_FILE "${WORK}/stderr.txt")
  file(READ "${WORK}/stdout.txt" out)
  file(READ "${WORK}/stderr.txt" err)
  string(REPLACE "\r\n" "\n" out "${out}")
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
  set(run_status "${status}" PARENT_SCOPE)
endfunction()
function(must_run folder)
  run("${folder}" ${ARGN})
  if(NOT run_status EQUAL 0)
    message(FATAL_ERROR "${ARGN} exited ${run_status}:\n${run_out}${run_err}")
  endif()
  set(run_out "${run_out}" PARENT_SCOPE)
endfunction()

# --- The zip -----------------------------------------------------------------

set(name ombalib-${VERSION}-win32)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
must_run("${WORK}" ${CPACK} -G ZIP --config "${CROSS_DIR}/CPackConfig.cmake" -B "${WORK}")
if(NOT EXISTS "${WORK}/${name}.zip")
  message(FATAL_ERROR "cpack made no ${name}.zip: ${run_out}")
endif()
must_run("${WORK}" ${CMAKE_COMMAND} -E tar xf "${name}.zip")
set(release "${WORK}/${name}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${release}" "${release}/*")
list(SORT files)
set(expected LICENSE Ombalib.dll Ombalib.dll.debug README-windows.txt include/ombalib/ombalib.h
             lib/Ombalib.lib lib/libOmbalib.dll.a omba.exe omba.exe.debug)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${name}.zip holds ${files}, not ${expected}")
endif()
set(listing "")
foreach(file IN LISTS files)
  file(SIZE "${release}/${file}" size)
  string(APPEND listing "\n  ${size}  ${file}")
endforeach()
message(STATUS "${name}.zip:${listing}")

# --- The programs ------------------------------------------------------------

must_run("${release}" ${MINGW_CC} -Wall -Wextra -Werror -I include
         "${CMAKE_CURRENT_LIST_DIR}/release_app.c" -L lib -lOmbalib -o app.exe)
set(msvc OFF)
if(CLANG AND LLD_LINK)
  must_run("${release}" ${CLANG} --target=i686-pc-windows-msvc -ffreestanding -fms-extensions -O1 -Wall -Werror
           -I include -c "${CMAKE_CURRENT_LIST_DIR}/release_msvc.c" -o msvc.obj)
  must_run("${release}" ${LLD_LINK} /nologo /subsystem:console /entry:mainCRTStartup
           /nodefaultlib msvc.obj lib/Ombalib.lib /out:msvc.exe)
  set(msvc ON)
else()
  message(STATUS "no clang or lld-link: Ombalib.lib is not linked")
endif()

# --- Both sides on the same inputs --------------------------------------------

file(MAKE_DIRECTORY "${WORK}/in")
must_run("${WORK}" ${TOOL} -q sample in)
must_run("${WORK}/in" ${TOOL} -q extract landcover.OMB land.bil --size 400 300)
foreach(side linux wine)
  file(COPY "${WORK}/in/" DESTINATION "${WORK}/${side}")
endforeach()
file(GLOB inputs RELATIVE "${WORK}/in" "${WORK}/in/*")

# The names each side prints, made alike: the Linux folder, and the Wine
# one as Windows writes it, both become <folder>.
function(side_prints side text result)
  if(side STREQUAL "wine")
    string(REPLACE "/" "\\" folder "Z:${WORK}/wine/")
  else()
    set(folder "${WORK}/linux/")
  endif()
  string(REPLACE "${folder}" "<folder>/" text "${text}")
  # The Linux omba built with GDAL names the coordinate system through it,
  # and omba.exe from the .prj alone: info is compared up to that line.
  string(REGEX REPLACE "\ncrs .*" "\n" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# One server for the whole run, told to end when it is done.
execute_process(COMMAND ${WINESERVER} -p60 OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
set(commands
  "app|landcover.OMB|app.bil"
  "app|elevation.OMB|app16.bil"
  "omba|info|landcover.OMB"
  "omba|check|elevation.OMB"
  "omba|extract|elevation.OMB|window.bil|--window|503000|4199000|521000|4185000|--size|300|200"
  "omba|extract|landcover.OMB|host.bil|--host-header"
  "omba|pack|land.bil|packed.OMB")
foreach(command IN LISTS commands)
  string(REPLACE "|" ";" args "${command}")
  list(POP_FRONT args program)
  foreach(side linux wine)
    if(program STREQUAL "app" AND side STREQUAL "linux")
      set(line ${LINUX_APP})
    elseif(program STREQUAL "app")
      set(line ${WINE} "${release}/app.exe")
    elseif(side STREQUAL "linux")
      set(line ${TOOL})
    else()
      set(line ${WINE} "${release}/omba.exe")
    endif()
    run("${WORK}/${side}" ${line} ${args})
    if(NOT run_status EQUAL 0)
      fail("${program} ${args} on ${side} exited ${run_status}: ${run_err}")
    endif()
    side_prints(${side} "${run_out}" out_${side})
  endforeach()
  if(NOT out_linux STREQUAL out_wine)
    fail("${program} ${args} prints differently\n--- Linux ---\n${out_linux}--- Wine ---\n${out_wine}")
  endif()
endforeach()
# msvc.exe extracts the whole of landcover.OMB at 200 x 150 cells, which is
# what `omba extract --host-header` writes too.
if(msvc)
  foreach(side linux-msvc wine-msvc)
    file(COPY "${WORK}/in/landcover.OMB" "${WORK}/in/landcover.clr" DESTINATION "${WORK}/${side}")
  endforeach()
  run("${WORK}/wine-msvc" ${WINE} "${release}/msvc.exe")
  if(NOT run_status EQUAL 0)
    fail("msvc.exe, linked against Ombalib.lib, exited ${run_status}")
  endif()
  must_run("${WORK}/linux-msvc" ${TOOL} -q extract landcover.OMB msvc.bil --size 200 150
           --host-header)
endif()
# The docs' commands for the zip, in a folder holding it and a sample raster.
file(MAKE_DIRECTORY "${WORK}/docs")
file(COPY "${WORK}/${name}.zip" "${WORK}/in/landcover.OMB" "${WORK}/in/landcover.clr"
     DESTINATION "${WORK}/docs")
run("${WORK}" ${PYTHON} "${SOURCE}/tests/docs_blocks.py" "${SOURCE}" "${WORK}/docs" windows-release)
if(NOT run_status EQUAL 0)
  fail("the docs' windows-release commands:\n${run_err}")
endif()
execute_process(COMMAND ${WINESERVER} -k)
execute_process(COMMAND ${WINESERVER} -w)

# compare(LINUX WINE): the files the two folders hold, but the inputs, alike.
function(compare linux wine)
  file(GLOB linux_files RELATIVE "${WORK}/${linux}" "${WORK}/${linux}/*")
  file(GLOB wine_files RELATIVE "${WORK}/${wine}" "${WORK}/${wine}/*")
  if(NOT linux_files STREQUAL wine_files)
    fail("${linux} holds ${linux_files}, ${wine} ${wine_files}")
  endif()
  set(outputs ${linux_files})
  if(inputs)
    list(REMOVE_ITEM outputs ${inputs})
  endif()
  compare_files("${WORK}/${linux}" "${WORK}/${wine}" "${outputs}" alike differing)
  math(EXPR same "${same} + ${alike}")
  foreach(file IN LISTS differing)
    fail("${file} differs between ${linux}/ and ${wine}/")
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
  set(same ${same} PARENT_SCOPE)
endfunction()
set(same 0)
compare(linux wine)
if(msvc)
  compare(linux-msvc wine-msvc)
endif()

if(failures)
  message(FATAL_ERROR "the Windows release and the Linux build disagree:${failures}")
endif()
message(STATUS "${same} files written alike by the release under Wine and by Linux")
