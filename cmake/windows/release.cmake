# The Windows release, for a build with the mingw-w64 toolchain (the
# `windows` preset): `cpack -G ZIP` in its build folder makes
# ombalib-<version>-win32.zip, one folder of that name holding
#
#   Ombalib.dll, Ombalib.dll.debug   the DLL, stripped, and its debug information
#   omba.exe, omba.exe.debug         the tool, likewise
#   include/ombalib/ombalib.h        the header
#   lib/Ombalib.lib                  the import library for MSVC's link
#   lib/libOmbalib.dll.a             the import library for mingw-w64's ld
#   LICENSE, README-windows.txt
#
# Both import libraries are made from ombalib.def, the one list of the DLL's
# exports, so they name exactly the DLL's five functions. Ombalib.lib is
# written by llvm-dlltool (Debian: llvm) in the short import format that
# MSVC's own lib.exe writes; libOmbalib.dll.a by the toolchain's dlltool.
# Included by cmake/Install.cmake in place of the Debian layout.
set(omba_def ${PROJECT_SOURCE_DIR}/src/ombalib/ombalib.def)
set(omba_import_dir ${PROJECT_BINARY_DIR}/lib)
find_program(OMBA_MINGW_DLLTOOL NAMES i686-w64-mingw32-dlltool)
find_program(OMBA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT OMBA_MINGW_DLLTOOL OR NOT OMBA_LLVM_DLLTOOL)
  # The Windows tests build the DLL inside another project and test the
  # release only where it can be made; a build of its own must make it.
  if(PROJECT_IS_TOP_LEVEL)
    message(FATAL_ERROR "the Windows release needs i686-w64-mingw32-dlltool "
                        "(binutils-mingw-w64-i686) and llvm-dlltool (llvm) for its import libraries")
  endif()
  message(STATUS "no dlltool or llvm-dlltool: no Windows release zip")
  return()
endif()

add_custom_command(
  OUTPUT ${omba_import_dir}/Ombalib.lib ${omba_import_dir}/libOmbalib.dll.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${omba_import_dir}
  COMMAND ${OMBA_LLVM_DLLTOOL} -m i386 -d ${omba_def} -l ${omba_import_dir}/Ombalib.lib
  COMMAND ${OMBA_MINGW_DLLTOOL} -d ${omba_def} -D Ombalib.dll
          -l ${omba_import_dir}/libOmbalib.dll.a
  DEPENDS ${omba_def}
  COMMENT "Making the import libraries Ombalib.lib and libOmbalib.dll.a from ombalib.def"
  VERBATIM)
add_custom_target(omba_import_libraries
                  DEPENDS ${omba_import_dir}/Ombalib.lib ${omba_import_dir}/libOmbalib.dll.a)
# Whoever builds the DLL (the windows build preset names it) gets its import
# libraries too.
add_dependencies(ombalib omba_import_libraries)

configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt
               ${PROJECT_BINARY_DIR}/README-windows.txt @ONLY NEWLINE_STYLE CRLF)

install(FILES $<TARGET_FILE:ombalib> $<TARGET_FILE:ombalib>.debug DESTINATION .)
if(TARGET omba)
  install(FILES $<TARGET_FILE:omba> $<TARGET_FILE:omba>.debug DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/ombalib/ombalib.h DESTINATION include/ombalib)
install(FILES ${omba_import_dir}/Ombalib.lib ${omba_import_dir}/libOmbalib.dll.a DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/README-windows.txt
        DESTINATION .)

set(CPACK_PACKAGE_NAME ombalib)
set(CPACK_PACKAGE_VENDOR "Ombalib developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ombalib-${PROJECT_VERSION}-win32)
set(CPACK_GENERATOR ZIP)
# The pieces are stripped already and keep their debug links; cpack's strip
# would not know the Windows toolchain.
set(CPACK_STRIP_FILES OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# In the Windows tests' build, which holds this project inside another, the
# zip is made in the outer build's folder, of the same files.
include(CPack)
