// `omba pack SRC DST.OMB [--no-index] [--excluded VALUE]`: makes an OMBA raster
// from an 8- or 16-bit BIL image through the OMBA writer, as below. Built
// with GDAL, it packs every other raster GDAL reads through the copy the
// GDAL driver uses (pack_gdal_source.h).
//
// - Edges: LeftEdge = ulxmap - xdim / 2, TopEdge = ulymap + ydim / 2, and the
//   grid's size times the cell size to the right and down.
// - ExcludedValue, MinValue and MaxValue by the writer's rule, the GDAL
//   copy's (writer_excluded.h): --excluded, else the image's nodata; the
//   image is read once to count its cells and once to write them.
// - A row index unless --no-index; a row too long for a 16-bit index entry
//   leaves the raster without one, with a warning.
// - The ".clr" beside SRC (0..255) becomes the colour file that the library
//   reads beside DST (DST's extension replaced by ".clr", 0..999), each byte
//   stored as the component that the library scales back to that byte.
#ifndef OMBA_TOOLS_OMBA_PACK_COMMAND_H_
#define OMBA_TOOLS_OMBA_PACK_COMMAND_H_

#include <optional>
#include <string>

#include "port/env.h"

namespace omba::cli {

struct PackOptions {
  std::string source;
  std::string destination;
  bool index = true;
  std::optional<unsigned> excluded;
};

// The outputs are written, renamed and removed through `env`.
int RunPack(const PackOptions& options, Env* env = Env::Removable());

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_PACK_COMMAND_H_
