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
