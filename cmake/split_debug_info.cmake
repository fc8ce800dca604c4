# omba_split_debug_info(<target>): after each link, <file>.debug beside the
# target's file keeps its debug information and symbols, and the file itself
# is stripped and names <file>.debug in its .gnu_debuglink section, where gdb
# and other debuggers look. The compiler's flags stay as they are (-g
# included): only the shipped file loses its debug information. For the
# Windows pieces, whose DWARF is most of their size (docs/performance.md).
function(omba_split_debug_info target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "no objcopy for this toolchain: ${target}'s debug information "
                        "cannot be split off")
  endif()
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all ${file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
    COMMENT "Splitting off the debug information of ${target} into its .debug file"
    VERBATIM)
endfunction()
