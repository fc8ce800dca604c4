# Cross build for 32-bit Windows with the mingw-w64 i686 toolchain, e.g.
#   cmake --preset windows && cmake --build --preset windows
# The win32 thread model is preferred: the library's own threads are Win32's
# (src/port/threads_win32.cc), and it keeps the static
# C++ runtime free of the winpthread DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(OMBA_MINGW_PREFIX i686-w64-mingw32)
foreach(lang C CXX)
  if(lang STREQUAL "C")
    set(driver gcc)
  else()
    set(driver g++)
  endif()
  find_program(OMBA_MINGW_${lang}
    NAMES ${OMBA_MINGW_PREFIX}-${driver}-win32 ${OMBA_MINGW_PREFIX}-${driver}
    REQUIRED)
  set(CMAKE_${lang}_COMPILER ${OMBA_MINGW_${lang}})
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${OMBA_MINGW_PREFIX}-windres)
# The DLL ships from a RelWithDebInfo build, optimised as the Linux library's
# release build is (-O3) and with its debug information, which the build
# splits off into the .debug file beside it. A variable, not the _INIT one,
# to which the compiler's defaults (-O2) would be appended and win; it hides
# the cache entry of the same name (policy CMP0126).
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O3 -g -DNDEBUG")
endforeach()

# Only the cross tools' own headers and libraries: nothing of the build
# machine may leak into the DLL.
set(CMAKE_FIND_ROOT_PATH /usr/${OMBA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
