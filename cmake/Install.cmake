# Installation and the Debian packages. `cmake --install` puts each piece where
# a Debian user looks for it (GNUInstallDirs): libombalib.so.13 and its .so
# link, the public header and nothing of src/, a CMake package
# (find_package(Ombalib) gives Ombalib::ombalib), ombalib.pc, the omba tool
# and its man page, and the GDAL plugin in GDAL's own plugin folder. Each
# piece belongs to one install component, and `cpack -G DEB` packs each
# component as Debian splits a library:
#
#   library      libombalib13      libombalib.so.13 alone: the C and C++ runtimes
#   development  libombalib-dev    header, .so link, CMake and pkg-config files
#   tool         omba              the tool and its gzipped man page
#   gdal_plugin  gdal-plugin-omba  gdal_OMBA.so
#
# Included by the top-level CMakeLists.txt after every subdirectory, so that
# the tool's and the plugin's targets exist by now whichever of them is built.
# A Windows build installs and packs its release instead: the zip of
# cmake/windows/release.cmake.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/release.cmake)
  return()
endif()

include(CMakePackageConfigHelpers)

set(OMBA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ombalib)

# A shared library is mapped, never run: 0644, as Debian ships them.
set(OMBA_SHARED_OBJECT_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS ombalib EXPORT OmbalibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
          NAMELINK_COMPONENT development PERMISSIONS ${OMBA_SHARED_OBJECT_PERMISSIONS}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT OmbalibTargets NAMESPACE Ombalib:: DESTINATION ${OMBA_CMAKE_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OmbalibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OmbalibConfig.cmake INSTALL_DESTINATION ${OMBA_CMAKE_PACKAGE_DIR})
# A program written for one version's five functions works with any library
# of the same major version: the SONAME changes with it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OmbalibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
# The licence travels with the CMake package, for a project that vendors an
# installed copy.
install(FILES ${PROJECT_BINARY_DIR}/OmbalibConfig.cmake
              ${PROJECT_BINARY_DIR}/OmbalibConfigVersion.cmake ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${OMBA_CMAKE_PACKAGE_DIR} COMPONENT development)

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
" COMPONENT development)
install(FILES ${OMBA_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

if(TARGET omba)
  install(TARGETS omba RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()
# The man page gzipped, as man-db reads it and Debian ships it; -n leaves out
# the name and time, so that the same page always makes the same bytes.
if(TARGET omba_man_page)
  find_program(OMBA_GZIP gzip REQUIRED)
  get_target_property(omba_page omba_man_page OMBA_PAGE)
  set(omba_page_gz ${PROJECT_BINARY_DIR}/man/omba.1.gz)
  add_custom_command(OUTPUT ${omba_page_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${omba_page} ${PROJECT_BINARY_DIR}/man/omba.1
    COMMAND ${OMBA_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/omba.1
    DEPENDS ${omba_page}
    COMMENT "Compressing the man page omba.1"
    VERBATIM)
  add_custom_target(omba_man_page_gz ALL DEPENDS ${omba_page_gz})
  add_dependencies(omba_man_page_gz omba_man_page)
  install(FILES ${omba_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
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
  install(TARGETS gdal_OMBA LIBRARY DESTINATION ${OMBA_GDAL_PLUGIN_DIR} COMPONENT gdal_plugin
          PERMISSIONS ${OMBA_SHARED_OBJECT_PERMISSIONS})
  set(OMBA_INSTALLED_PLUGIN_DIR ${OMBA_GDAL_PLUGIN_DIR})
endif()

# The Debian packages, for a top-level build only (the Windows tests build
# this project inside another). Their files are laid out as `cmake --install`
# lays them under /usr, with DESTDIR so that ombalib.pc records /usr too; a
# build configured with -DCMAKE_INSTALL_PREFIX=/usr gets Debian's multiarch
# library folder as well.
if(PROJECT_IS_TOP_LEVEL AND NOT WIN32)
  set(OMBA_PACKAGE_MAINTAINER "Ombalib developers <ombalib@example.org>" CACHE STRING
      "The Maintainer field of the Debian packages")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(omba_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  # Named after the SONAME, libombalib.so.13, as Debian names a library's package.
  set(omba_library_package libombalib${PROJECT_VERSION_MAJOR})

  # Each package's /usr/share/doc/<package>: the licence in Debian's
  # machine-readable form, and the packages' changelog, whose newest entry
  # must be this version's. Only the packages install them (EXCLUDE_FROM_ALL:
  # a component's install, as cpack makes, but no plain `cmake --install`).
  set(omba_debian ${PROJECT_SOURCE_DIR}/cmake/debian)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${omba_debian}/changelog ${PROJECT_SOURCE_DIR}/LICENSE)
  file(STRINGS ${omba_debian}/changelog omba_changelog_top LIMIT_COUNT 1)
  if(NOT omba_changelog_top MATCHES "^ombalib \\(${omba_deb_version}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog begins '${omba_changelog_top}', "
                        "not an entry for ombalib ${omba_deb_version}")
  endif()
  # In a copyright file a paragraph's lines are indented by one space, and
  # an empty line is " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE omba_license)
  string(STRIP "${omba_license}" omba_license)
  string(REPLACE "\n\n" "\n.\n" omba_license "${omba_license}")
  string(REPLACE "\n" "\n " omba_license "${omba_license}")
  set(OMBA_LICENSE_PARAGRAPH " ${omba_license}")
  set(omba_docs ${PROJECT_BINARY_DIR}/debian)
  configure_file(${omba_debian}/copyright.in ${omba_docs}/copyright @ONLY)
  find_program(OMBA_GZIP gzip REQUIRED)
  execute_process(COMMAND ${OMBA_GZIP} -9nc ${omba_debian}/changelog
                  OUTPUT_FILE ${omba_docs}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)

  # One line per package: its component, its name and its section.
  set(omba_packages
    "library ${omba_library_package} libs"
    "development libombalib-dev libdevel"
    "tool omba science"
    "gdal_plugin gdal-plugin-omba science")
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "OMBA raster library - shared library
Ombalib reads OMBA rasters (.OMB: a 128-byte header and run-length encoded
8- or 16-bit rows) and extracts resampled windows of them as BIL files with
a .hdr and a .clr colour map, through five C functions.

This package holds the shared library, which needs only the C and C++
runtimes.")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "OMBA raster library - development files
Ombalib reads OMBA rasters and extracts resampled windows of them as BIL
files through five C functions.

This package holds the header <ombalib/ombalib.h>, the libombalib.so link,
the CMake package (find_package(Ombalib)) and the pkg-config file.")
  set(CPACK_DEBIAN_TOOL_DESCRIPTION "inspects, checks, extracts and packs OMBA rasters
The omba tool reads OMBA rasters (.OMB): it reports their header and colour
file, checks every row, extracts resampled windows as BIL files, writes
previews, and packs BIL files and the rasters GDAL reads into new .OMB
files.")
  set(CPACK_DEBIAN_GDAL_PLUGIN_DESCRIPTION "OMBA raster driver for GDAL
The GDAL plugin gdal_OMBA.so, through which GDAL, QGIS and rasterio read
OMBA rasters (.OMB) and write them with CreateCopy.")

  set(CPACK_COMPONENTS_ALL "")
  foreach(entry IN LISTS omba_packages)
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    list(GET entry 2 section)
    if((component STREQUAL tool AND NOT TARGET omba)
       OR (component STREQUAL gdal_plugin AND NOT TARGET gdal_OMBA))
      continue()
    endif()
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
    # Today's single package held every one of these files: dpkg lets each
    # new package take its files over and removes the old one.
    set(CPACK_DEBIAN_${upper}_PACKAGE_BREAKS "ombalib (<< ${omba_deb_version})")
    set(CPACK_DEBIAN_${upper}_PACKAGE_REPLACES "ombalib (<< ${omba_deb_version})")
    install(FILES ${omba_docs}/copyright ${omba_docs}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
  # The header and the link are this library's and no other version's.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${omba_library_package} (= ${omba_deb_version})")
  # Other packages depend on the library's package through its shlibs file, as
  # dpkg-shlibdeps reads it. cpack's own would also look for a SONAME in
  # the GDAL plugin, a module loaded by path that has none, as GDAL's own
  # plugins have none.
  # The trigger has ldconfig run once for every package dpkg sets up at once.
  # cpack 3.25 also writes a postinst and a postrm that call ldconfig
  # themselves (lintian: maintscript-calls-ldconfig, a warning); it has no
  # switch for that.
  set(omba_control ${omba_docs}/control)
  file(WRITE ${omba_control}/shlibs
       "libombalib ${PROJECT_VERSION_MAJOR} ${omba_library_package} (>= ${omba_deb_version})\n")
  file(WRITE ${omba_control}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${omba_control}/shlibs ${omba_control}/triggers)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_PACKAGE_NAME ombalib)
  set(CPACK_PACKAGE_VENDOR "Ombalib developers")
  set(CPACK_PACKAGE_CONTACT ${OMBA_PACKAGE_MAINTAINER})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # dpkg-shlibdeps names the packages of every library the files link
  # (libc6, libstdc++6, libgdal32, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
