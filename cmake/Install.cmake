# Installation and the Debian package. `cmake --install` puts each piece where
# a Debian user looks for it (GNUInstallDirs): libombalib.so.13 and its .so
# link, the public header and nothing of src/, a CMake package
# (find_package(Ombalib) gives Ombalib::ombalib), ombalib.pc, the omba tool,
# and the GDAL plugin in GDAL's own plugin folder. `cpack -G DEB` packs the
# same install as ombalib_13-1_<arch>.deb under /usr.
#
# Included by the top-level CMakeLists.txt after every subdirectory, so that
# the tool's and the plugin's targets exist by now whichever of them is built.
include(CMakePackageConfigHelpers)

set(OMBA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ombalib)

install(TARGETS ombalib EXPORT OmbalibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT OmbalibTargets NAMESPACE Ombalib:: DESTINATION ${OMBA_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OmbalibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OmbalibConfig.cmake INSTALL_DESTINATION ${OMBA_CMAKE_PACKAGE_DIR})
# A program written for one version's five functions works with any library
# of the same major version: the SONAME changes with it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OmbalibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OmbalibConfig.cmake
              ${PROJECT_BINARY_DIR}/OmbalibConfigVersion.cmake
        DESTINATION ${OMBA_CMAKE_PACKAGE_DIR})

# ombalib.pc names its prefix literally, as Debian's own .pc files do. The
# prefix is the one in force when installing (`cmake --install --prefix`, or
# /usr for the package), so the file is completed then: everything else is
# filled in now, and @OMBA_PC_PREFIX@ is left for the install step.
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(OMBA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(OMBA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(OMBA_PC_PREFIX "@OMBA_PC_PREFIX@")
set(OMBA_PC_TEMPLATE ${PROJECT_BINARY_DIR}/pkgconfig/ombalib.pc.in)
set(OMBA_PC_FILE ${PROJECT_BINARY_DIR}/pkgconfig/ombalib.pc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ombalib.pc.in ${OMBA_PC_TEMPLATE} @ONLY)
install(CODE "
  set(OMBA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${OMBA_PC_TEMPLATE}\" \"${OMBA_PC_FILE}\" @ONLY)
")
install(FILES ${OMBA_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET omba)
  install(TARGETS omba RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# GDAL's plugin folder: `absolute` the full path, `result` the path relative
# to GDAL's own prefix when it lies inside it (Debian:
# lib/x86_64-linux-gnu/gdalplugins under /usr), else the full path.
# Relative, it is installed under our prefix: the package and a build for
# /usr put the plugin exactly where GDAL looks, and a staging install keeps it
# inside the stage. A GDAL built with CMake searches <its library
# folder>/gdalplugins; 3.6 has no gdal-config --plugindir.
function(omba_find_gdal_plugin_dir result absolute)
  set(library "")
  set(library_dir "")
  if(NOT TARGET GDAL::GDAL)
    find_package(GDAL CONFIG QUIET)
  endif()
  if(TARGET GDAL::GDAL)
    get_target_property(library GDAL::GDAL IMPORTED_LOCATION)
    get_target_property(configs GDAL::GDAL IMPORTED_CONFIGURATIONS)
    foreach(config IN LISTS configs)
      if(NOT library)
        get_target_property(library GDAL::GDAL IMPORTED_LOCATION_${config})
      endif()
    endforeach()
  endif()
  find_program(OMBA_GDAL_CONFIG gdal-config)
  set(gdal_prefix "")
  if(OMBA_GDAL_CONFIG)
    execute_process(COMMAND ${OMBA_GDAL_CONFIG} --prefix OUTPUT_VARIABLE gdal_prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(library)
    get_filename_component(library_dir ${library} DIRECTORY)
  elseif(OMBA_GDAL_CONFIG)
    execute_process(COMMAND ${OMBA_GDAL_CONFIG} --libs OUTPUT_VARIABLE libs ERROR_QUIET)
    string(REGEX MATCH "-L([^ \n]+)" found "${libs}")
    set(library_dir ${CMAKE_MATCH_1})
  endif()
  if(NOT library_dir)
    set(${result} ${CMAKE_INSTALL_LIBDIR}/gdalplugins PARENT_SCOPE)
    set(${absolute} "" PARENT_SCOPE)
    return()
  endif()
  set(folder ${library_dir}/gdalplugins)
  set(${absolute} ${folder} PARENT_SCOPE)
  if(gdal_prefix)
    cmake_path(IS_PREFIX gdal_prefix ${folder} NORMALIZE inside)
    if(inside)
      file(RELATIVE_PATH folder ${gdal_prefix} ${folder})
    endif()
  endif()
  set(${result} ${folder} PARENT_SCOPE)
endfunction()

set(OMBA_INSTALLED_PLUGIN_DIR "")
if(TARGET gdal_OMBA)
  omba_find_gdal_plugin_dir(omba_gdal_plugin_dir omba_gdal_own_plugin_dir)
  set(OMBA_GDAL_PLUGIN_DIR "${omba_gdal_plugin_dir}" CACHE PATH
      "Folder for gdal_OMBA.so: relative to the install prefix, or absolute (default: GDAL's own)")
  if(IS_ABSOLUTE "${OMBA_GDAL_PLUGIN_DIR}")
    set(omba_plugin_path ${OMBA_GDAL_PLUGIN_DIR})
  else()
    set(omba_plugin_path ${CMAKE_INSTALL_PREFIX}/${OMBA_GDAL_PLUGIN_DIR})
  endif()
  if(omba_plugin_path STREQUAL omba_gdal_own_plugin_dir)
    message(STATUS "The GDAL plugin installs into GDAL's plugin folder ${omba_plugin_path}")
  else()
    message(STATUS "The GDAL plugin installs into ${omba_plugin_path}, not GDAL's plugin folder"
                   " ${omba_gdal_own_plugin_dir}: GDAL loads it from there only through"
                   " GDAL_DRIVER_PATH")
  endif()
  install(TARGETS gdal_OMBA LIBRARY DESTINATION ${OMBA_GDAL_PLUGIN_DIR})
  set(OMBA_INSTALLED_PLUGIN_DIR ${OMBA_GDAL_PLUGIN_DIR})
endif()

# The Debian package, for a top-level build only (the Windows tests build
# this project inside another). Its files are laid out as `cmake --install`
# lays them under /usr, with DESTDIR so that ombalib.pc records /usr too; a
# build configured with -DCMAKE_INSTALL_PREFIX=/usr gets Debian's multiarch
# library folder as well.
if(PROJECT_IS_TOP_LEVEL)
  set(OMBA_PACKAGE_MAINTAINER "Ombalib developers <ombalib@example.org>" CACHE STRING
      "The Maintainer field of the Debian package")
  set(CPACK_PACKAGE_NAME ombalib)
  set(CPACK_PACKAGE_VENDOR "Ombalib developers")
  set(CPACK_PACKAGE_CONTACT ${OMBA_PACKAGE_MAINTAINER})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "reads OMBA rasters and extracts resampled windows of them as BIL files")
  set(CPACK_PACKAGE_DESCRIPTION
      "Ombalib reads OMBA rasters (.OMB: a 128-byte header and run-length encoded\n\
8- or 16-bit rows) and extracts resampled windows of them as BIL files with a\n\
.hdr and a .clr colour map. This package holds the shared library with its\n\
five C functions, its header, CMake and pkg-config files, the omba tool that\n\
inspects, checks, extracts and packs rasters, and the GDAL plugin through\n\
which GDAL, QGIS and rasterio open .OMB files.")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # dpkg-shlibdeps names the packages of every library the files link
  # (libstdc++6, libgdal32, ...); the shlibs file lets other packages depend
  # on this one the same way.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR DEB)
  include(CPack)
endif()

if(OMBA_BUILD_TESTS AND PROJECT_IS_TOP_LEVEL AND NOT WIN32)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
