// The colour table a client shows for a raster with a colour file, as GDAL
// gives it: the entry of value v is the colour an extraction's colour map
// gives v, opaque, or transparent black where it gives none. Within
// MinValue..MaxValue that is the table GDAL's EHdr driver builds from the
// extraction's ".clr"; past it the table goes on over every value the colour
// file names, so that rasters sharing a colour file (tiles cut from one
// raster) share one table whatever values each holds, and mosaics of them
// keep it.
#ifndef OMBALIB_EXTRACT_COLOUR_TABLE_H_
#define OMBALIB_EXTRACT_COLOUR_TABLE_H_

#include <cstdint>
#include <vector>

#include "format/colour_grammar.h"
#include "format/raster_header.h"

namespace omba {

struct TableColour {
  uint8_t red, green, blue, alpha;
  friend bool operator==(const TableColour&, const TableColour&) = default;
};

// Entries 0 up to the largest value given a colour: a value the colour file
// gives a colour other than black (the first entry read for it), and the
// excluded value outside MinValue..MaxValue even when black, as the colour
// map lists it. Empty when there is no such value.
std::vector<TableColour> ColourTableOf(const std::vector<ColourEntry>& entries,
                                       const RasterHeader& h);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_COLOUR_TABLE_H_
