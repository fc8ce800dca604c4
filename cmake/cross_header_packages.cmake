# Header-only packages of the build machine (CLI11, nlohmann-json) for a cross
# build. The cross tools search only their own root, so the package is found
# outside it; its one header folder is then linked into a folder of its own
# in the build tree, which becomes the target's include folder: nothing else
# of the build machine's /usr/include reaches the cross compiler.
#   omba_cross_header_package(<package> <target> <header folder>)
function(omba_cross_header_package package target folder)
  find_package(${package} CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  find_path(OMBA_${package}_HEADERS ${folder} PATHS ${includes} NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(linked ${CMAKE_BINARY_DIR}/cross-headers/${package})
  file(MAKE_DIRECTORY ${linked})
  file(CREATE_LINK ${OMBA_${package}_HEADERS}/${folder} ${linked}/${folder} SYMBOLIC)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${linked})
endfunction()
