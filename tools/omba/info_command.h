// `omba info FILE [--json]`: what the header of a raster says, whether the
// reader can open it and use its row index, and the colour file beside it.
// With --json, one object in the shape of `gdalinfo -json`: size, geoTransform,
// cornerCoordinates and one band with its type, bounds, no-data value and
// colour table, each as GDAL shows the tool's whole-raster extraction, and
// the format's own fields under "omba".
#ifndef OMBA_TOOLS_OMBA_INFO_COMMAND_H_
#define OMBA_TOOLS_OMBA_INFO_COMMAND_H_

#include <string>

namespace omba::cli {

struct InfoOptions {
  std::string file;
  bool json = false;
};

// Exit status: 0 when the header was read (even if the reader refuses the
// raster, which the report then says), 1 when there is no header to read.
int RunInfo(const InfoOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_INFO_COMMAND_H_
