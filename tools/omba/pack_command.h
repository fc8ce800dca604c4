// `omba pack SRC DST.OMB [--no-index] [--excluded VALUE]`: makes an OMBA raster
// from an 8- or 16-bit BIL image through the OMBA writer, as below. Built
// with GDAL, it packs every other raster GDAL reads through the copy the
// GDAL driver uses (pack_gdal_source.h).
//
// - Edges: LeftEdge = ulxmap - xdim / 2, TopEdge = ulymap + ydim / 2, and the
//   grid's size times the cell size to the right and down.
// - ExcludedValue, the rule of the GDAL copy (gdal_copy/omba_copy.cc): the
//   no-data value N (--excluded, else the image's nodata) with MinValue and
//   MaxValue the range of the other cells, an empty range beside N when every
//   cell is N. The image's own N between the other cells' extremes would
//   read back as a value and is refused; --excluded is taken as given, so
//   one inside the range asks for no no-data. Without one, no cell may read as no-data: a value
//   inside the range of all cells (one above the smallest when the range
//   spans three values or more, else the smallest), with MinValue and
//   MaxValue that range.
// - A row index unless --no-index; a row too long for a 16-bit index entry
//   leaves the raster without one, with a warning.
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
  bool index = true;
  std::optional<unsigned> excluded;
};

int RunPack(const PackOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_PACK_COMMAND_H_
