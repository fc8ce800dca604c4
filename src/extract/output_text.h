// The text of an extraction's ".hdr" header and ".clr" colour map, piece by
// piece: `emit` is given each piece in order, so that the host's buffered
// text files and the reading core's writers produce the same bytes.
#ifndef OMBALIB_EXTRACT_OUTPUT_TEXT_H_
#define OMBALIB_EXTRACT_OUTPUT_TEXT_H_

#include <functional>
#include <string_view>

#include "extract/extraction_plan.h"
#include "format/colour_grammar.h"
#include "format/raster_header.h"

namespace omba {

using TextSink = std::function<void(std::string_view)>;

// "nrows", "ncols", "nbits 16" for 16-bit cells, "ulxmap" and "ulymap" (the
// centre of the upper-left output cell, rounded half to even), "xdim" and
// "ydim" (12 wide, 3 decimals); lines end in CR LF.
void HeaderText(const ExtractionPlan& plan, const TextSink& emit);

// One line "value red green blue" (each right-aligned in 4) per value of
// MinValue..MaxValue whose colour is not black, from the sorted table; the
// excluded value gets a line of its own below or above that range.
void ColourMapText(const ColourEntry* begin, const ColourEntry* end, const RasterHeader& h,
                   const TextSink& emit);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_OUTPUT_TEXT_H_
