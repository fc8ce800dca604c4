# omba_gdal_copy: writing OMBA rasters from GDAL datasets, for the driver's
# CreateCopy and for `omba pack`. Included by the driver's CMakeLists and by
# the tool's, whichever comes first; GDAL is found by the includer or here.
if(NOT TARGET omba_gdal_copy)
  if(NOT TARGET GDAL::GDAL)
    find_package(GDAL QUIET)
  endif()
  if(TARGET GDAL::GDAL)
    add_library(omba_gdal_copy STATIC
      ${CMAKE_CURRENT_LIST_DIR}/omba_copy.cc
      ${CMAKE_CURRENT_LIST_DIR}/omba_create_copy.cc)
    set_target_properties(omba_gdal_copy PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(omba_gdal_copy PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    # The writer, never the reader: what the driver writes is checked by a
    # reader that shares none of its code.
    target_link_libraries(omba_gdal_copy PUBLIC omba_writer GDAL::GDAL)
  endif()
endif()
