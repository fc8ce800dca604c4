// The derived quantities of an extraction. Every formula is evaluated in
// extended precision (long double: the x87 64-bit significand) in the order
// written; the quantities below are stored as doubles and every later use
// reads the stored double. Positions accumulate by repeated addition.
#ifndef OMBALIB_EXTRACT_EXTRACTION_GEOMETRY_H_
#define OMBALIB_EXTRACT_EXTRACTION_GEOMETRY_H_

#include <cstdint>
#include <limits>

#include "format/raster_header.h"
#include "ombalib/ombalib.h"

namespace omba {

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "the geometry needs the x87 extended format's 64-bit significand");

// Nearest integer, halves to the even one. A value that is not a number or
// lies outside the 32-bit range gives -2147483648, as the x87 conversion does.
int32_t RoundHalfEven(Extended x);

// Adds `step` to `position` in extended precision and stores a double again.
inline double Advance(double position, double step) {
  return static_cast<double>(Extended{position} + Extended{step});
}

struct SourceCells {
  double width;
  double height;
};
SourceCells SourceCellSize(const RasterHeader& h);

struct OutputCells {
  double width;  // from the window before clipping
  double height;
};
OutputCells OutputCellSize(const MapBounds& window, int32_t columns, int32_t rows);

// Clips the window to the raster's edges: left, right, bottom, top in turn.
void ClipToRaster(MapBounds& window, const RasterHeader& h);

struct WrittenSize {
  int32_t columns;
  int32_t rows;
};
WrittenSize WrittenSizeOf(const MapBounds& clipped, const OutputCells& out);

// Where sampling starts and how it moves, in source rows (the header's own
// numbering) and RowBuffer slots (1-based).
struct Sampling {
  double row_start;
  double row_step;
  double column_start;
  double column_step;
};
Sampling SamplingOf(const RasterHeader& h, const SourceCells& source, const OutputCells& out,
                    const MapBounds& clipped);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_EXTRACTION_GEOMETRY_H_
