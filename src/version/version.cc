/*
 * Exports the major version number alone, with C linkage.
 */
#include "ombalib/ombalib.h"

extern "C" OMBALIB_API int32_t OMBALIB_CDECL getOmbaVersion(void) { return OMBALIB_VERSION_MAJOR; }
