# The environment of every Wine run of the tests, included by the scripts
# that run Wine: the build's own 32-bit prefix (-DWINEPREFIX=), quiet, with no
# display, without the Mono and Gecko installers and without menu entries in
# the user's home.
if(NOT WINEPREFIX)
  message(FATAL_ERROR "WINEPREFIX is not given")
endif()
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEARCH} win32)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
