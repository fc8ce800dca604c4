// `omba pack` of a raster that GDAL reads (GeoTIFF first among them), built
// only when GDAL is found: through the same copy as the GDAL driver's
// CreateCopy (gdal_driver/omba_copy.h), without needing the driver itself.
// The tool is strict where the driver need not be: a no-data value among the
// other cells' values is refused, never dropped.
#ifndef OMBA_TOOLS_OMBA_PACK_GDAL_SOURCE_H_
#define OMBA_TOOLS_OMBA_PACK_GDAL_SOURCE_H_

#include <string>

#include "pack_command.h"

namespace omba::cli {

// True when GDAL recognises `path` as a raster of another format than a BIL
// image with its ".hdr" (GDAL's EHdr), which pack reads itself.
bool GdalReadsAnotherFormat(const std::string& path);

// Packs `options.source` through GDAL; throws std::runtime_error with one
// sentence when it cannot, having left nothing behind.
int PackThroughGdal(const PackOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_PACK_GDAL_SOURCE_H_
