// The excluded value as other GIS tools are told it. Inside MinValue..MaxValue
// the library treats it as a value like any other (the colour map lists it
// among them), so only outside that range is it no-data: the ".hdr" of an
// extraction says "nodata", `info --json` gives "noDataValue" and a preview
// leaves it transparent.
#ifndef OMBA_TOOLS_OMBA_NO_DATA_H_
#define OMBA_TOOLS_OMBA_NO_DATA_H_

#include "format/raster_header.h"

namespace omba::cli {

inline bool ExcludedIsNoData(const RasterHeader& h) {
  return h.ExcludedValue < h.MinValue || h.ExcludedValue > h.MaxValue;
}

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_NO_DATA_H_
