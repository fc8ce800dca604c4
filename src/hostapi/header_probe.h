// The header alone, for the exported questions that need nothing more.
#ifndef OMBALIB_HOSTAPI_HEADER_PROBE_H_
#define OMBALIB_HOSTAPI_HEADER_PROBE_H_

#include "format/raster_header.h"
#include "hostapi/counted_string.h"

namespace omba {

// Reads the first 128 bytes of `name` (".OMB" added when it has no
// extension; not expanded to a full path) and normalises them. False when the
// file cannot be opened or is shorter; registers and records nothing.
bool ProbeHeader(const HostString& name, RasterHeader* header);

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_HEADER_PROBE_H_
