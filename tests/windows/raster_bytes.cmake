# content_of(FILE RESULT): a file's bytes as hex, for comparing what two
# sides wrote; in a raster (.OMB) its creation date and time (bytes 72-79 and
# 88-95) are blanked, since the two sides write them seconds apart.
function(content_of file result)
  file(READ "${file}" hex HEX)
  if(file MATCHES "\\.OMB$")
    string(LENGTH "${hex}" length)
    if(length GREATER_EQUAL 192)
      string(SUBSTRING "${hex}" 0 144 start)
      string(SUBSTRING "${hex}" 160 16 middle)
      string(SUBSTRING "${hex}" 192 -1 rest)
      set(hex "${start}----------------${middle}----------------${rest}")
    endif()
  endif()
  set(${result} "${hex}" PARENT_SCOPE)
endfunction()

# compare_files(LINUX WINE FILES SAME DIFFERING): of FILES (names relative to
# both folders), those the WINE folder holds too, compared by content_of: how
# many are alike in SAME, the names of those that differ in DIFFERING.
function(compare_files linux wine files same differing)
  set(alike 0)
  set(unlike "")
  foreach(file IN LISTS files)
    if(NOT EXISTS "${wine}/${file}")
      continue()
    endif()
    content_of("${linux}/${file}" linux_bytes)
    content_of("${wine}/${file}" wine_bytes)
    if(linux_bytes STREQUAL wine_bytes)
      math(EXPR alike "${alike} + 1")
    else()
      list(APPEND unlike "${file}")
    endif()
  endforeach()
  set(${same} ${alike} PARENT_SCOPE)
  set(${differing} "${unlike}" PARENT_SCOPE)
endfunction()
