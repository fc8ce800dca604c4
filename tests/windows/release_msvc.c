/* Linked by lld-link, MSVC's linker's stand-in, against the release's
 * Ombalib.lib, without a C runtime: the exit status says whether the DLL
 * answered through the import library (0), or which call failed. */
#include <ombalib/ombalib.h>

int __cdecl mainCRTStartup(void) {
  int32_t first = 0, columns = 0, rows = 0;
  MapBounds edges;
  if (getOmbaVersion() != 13) return 1;
  if (IsValidFile("landcover") != -1) return 2;
  if (!QueryImageInfo("landcover.OMB", &first, &columns, &rows, &edges)) return 3;
  if (columns != 800 || rows != 600) return 4;
  return GetImage("landcover.OMB", "msvc.bil", &edges, 200, 150) == -1 ? 0 : 5;
}
