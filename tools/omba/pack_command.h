// `omba pack SRC DST.OMB [--index] [--excluded VALUE]`: makes an OMBA raster
// from an 8- or 16-bit BIL image through the OMBA writer, as below. Built
// with GDAL, it packs every other raster GDAL reads through the copy the
// GDAL driver uses (pack_gdal_source.h).
//
// - Edges: LeftEdge = ulxmap - xdim / 2, TopEdge = ulymap + ydim / 2, and the
//   grid's size times the cell size to the right and down.
// - ExcludedValue: --excluded when given, else the image's nodata value, else
//   0, the value a new raster carries. MinValue and MaxValue are the smallest
//   and largest cells with the excluded value left out (both the excluded
//   value when every cell is excluded), so an extraction's colour map covers
//   every value that occurs.
// - A row index with --index; a row too long for a 16-bit index entry leaves
//   the raster without one, with a warning.
// - The ".clr" beside SRC (0..255) becomes the colour file that the library
//   reads beside DST (DST's extension replaced by ".clr", 0..999), each byte
//   stored as the component that the library scales back to that byte.
#ifndef OMBA_TOOLS_OMBA_PACK_COMMAND_H_
#define OMBA_TOOLS_OMBA_PACK_COMMAND_H_

#include <optional>
#include <string>

namespace omba::cli {

struct PackOptions {
  std::string source;
  std::string destination;
  bool index = false;
  std::optional<unsigned> excluded;
};

int RunPack(const PackOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_PACK_COMMAND_H_
