# Checks Ombalib.dll's export table and imports in its headers, as
# i686-w64-mingw32-objdump -p prints them; or, given PROGRAM, that omba.exe is
# a 32-bit console program importing only what the DLL may import.
# Usage: cmake -DOBJDUMP=<objdump> -DDLL=<Ombalib.dll> -P check_exports.cmake
#        cmake -DOBJDUMP=<objdump> -DPROGRAM=<omba.exe> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
if(PROGRAM)
  set(DLL ${PROGRAM})
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${errors}")
endif()

set(failures "")
function(expect_match regex what)
  if(NOT headers MATCHES "${regex}")
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

expect_match("file format pei-i386" "a 32-bit x86 image")
if(PROGRAM)
  expect_match("\nSubsystem[ \t]+00000003" "the console subsystem")
else()
  expect_match("\nName[ \t]+[0-9a-f]+ Ombalib\\.dll\n" "module name Ombalib.dll")
  expect_match("\nOrdinal Base[ \t]+1\n" "ordinal base 1")
  expect_match("\n[ \t]*Export Address Table[ \t]+00000080\n" "128 address slots")
  expect_match("\n[ \t]*\\[Name Pointer/Ordinal\\] Table[ \t]+00000005\n" "five names")

  # The name table in byte order, each name with its ordinal (objdump shows the
  # ordinal less the base); only ordinals 1-4 and 128 hold an address.
  set(names "")
  foreach(entry IN ITEMS GetImage:2 IsValidFile:4 QueryImageInfo:3 getOmbaVersion:1 trim:128)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 ordinal)
    math(EXPR index "${ordinal} - 1")
    string(APPEND names "\n[ \t]+\\[ *${index}\\] ${name}")
  endforeach()
  expect_match("\\[Ordinal/Name Pointer\\] Table${names}\n\n"
               "the five names in byte order, each at its ordinal")
  string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" slots "${headers}")
  string(REGEX REPLACE "\\+base\\[ *([0-9]+)\\]" "\\1" slots "${slots}")
  if(NOT slots STREQUAL "1;2;3;4;128")
    string(APPEND failures "\n  addresses at ordinals 1, 2, 3, 4 and 128 only, not ${slots}")
  endif()
endif()

# Only Windows system DLLs: the C++ runtime is linked in.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
string(REPLACE "DLL Name: " "" imports "${imports}")
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt|ntdll|advapi32|user32)\\.dll$")
    string(APPEND failures "\n  imports only Windows system DLLs, not ${import}")
  endif()
endforeach()
if(NOT imports)
  string(APPEND failures "\n  an import table")
endif()

if(failures)
  message(FATAL_ERROR "${DLL} lacks:${failures}\n--- objdump -p ---\n${headers}")
endif()
message(STATUS "${DLL}: headers and imports as expected (imports: ${imports})")
