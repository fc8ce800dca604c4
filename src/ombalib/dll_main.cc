// DLL load: the library block runs once, at process attach, after the
// runtime's own start-up (the C++ runtime has run its initialisers before it
// calls DllMain). Thread attach and detach and process detach do nothing:
// registered objects are not closed and the messages are not released.
//
// Declared with the loader's own types spelled out, so that the library
// block needs no OS header.
#include "ombalib/library_init.h"

namespace {

constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH

}  // namespace

extern "C" int __stdcall DllMain(void* /*module*/, unsigned long reason, void* /*reserved*/) {
  if (reason == kProcessAttach) omba::InitLibrary();
  return 1;  // TRUE: the load goes on
}
