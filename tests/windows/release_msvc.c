/* Linked by lld-link, MSVC's linker's stand-in, against the release's
 * Ombalib.lib, without a C runtime: the exit status says whether the DLL
 * answered through the import library (0), or which call failed. trim is
 * called from inline assembly as README-windows.txt shows. */
#include <ombalib/ombalib.h>

int __cdecl mainCRTStartup(void) {
  int32_t first = 0, columns = 0, rows = 0;
  MapBounds edges;
  if (getOmbaVersion() != 13) return 1;
  if (IsValidFile("landcover") != -1) return 2;
  if (!QueryImageInfo("landcover.OMB", &first, &columns, &rows, &edges)) return 3;
  if (columns != 800 || rows != 600) return 4;
  if (GetImage("landcover.OMB", "msvc.bil", &edges, 200, 150) != -1) return 5;
  /* Static, so that no memset of the C runtime fills them. */
  static OmbaCountedString source = {5, {' ', '"', 'a', '"', ' '}}, result;
  void (*entry)(void) = (void (*)(void))trim; /* the DLL's trim, through its import */
  __asm {
    lea eax, source
    lea edx, result
    call entry
  }
  return result.length == 1 && result.text[0] == 'a' ? 0 : 6;
}
