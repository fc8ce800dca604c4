// Shared-object load: the library block runs once, after the runtime's own
// start-up. Nothing runs at unload: registered objects are not closed and the
// messages are not released.
#include "ombalib/library_init.h"

namespace {

__attribute__((constructor)) void OnLoad() { omba::InitLibrary(); }

}  // namespace
