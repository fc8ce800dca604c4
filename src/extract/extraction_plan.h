// The plan of an extraction: from the raster's header and the request, the
// window clipped to the raster, the output cell size, the size written and
// where sampling starts and how it moves. GetImage and the tool both use it,
// so an extraction has one geometry whoever asks for it.
#ifndef OMBALIB_EXTRACT_EXTRACTION_PLAN_H_
#define OMBALIB_EXTRACT_EXTRACTION_PLAN_H_

#include <cstdint>
#include <vector>

#include "extract/extraction_geometry.h"
#include "format/raster_header.h"
#include "ombalib/ombalib.h"

namespace omba {

struct ExtractionPlan {
  MapBounds window;  // clipped to the raster
  OutputCells cells;
  WrittenSize written;
  Sampling sampling;
  bool sixteen_bit;
  // Nothing is written: a count of 0 or less (other than both 0), or a
  // window that leaves no cell once clipped.
  bool refused;

  // Bytes of one output row.
  int64_t RowBytes() const { return int64_t{written.columns} * (sixteen_bit ? 2 : 1); }
};

// Plans the extraction of `bounds` at `columns` x `rows` cells: 0 x 0 asks
// for the whole raster, one output cell per source cell. `bounds` becomes the
// clipped window (or the raster's edges), as the host sees it afterwards.
ExtractionPlan PlanExtraction(const RasterHeader& h, MapBounds& bounds, int32_t columns,
                              int32_t rows);

// The source column, counted from 0, of every written column: the same for
// every row, so the positions are accumulated and rounded once.
std::vector<int32_t> SampledColumns(const ExtractionPlan& plan, const RasterHeader& h);

// The source rows of the written rows, top first, in the header's numbering.
class RowPositions {
 public:
  RowPositions(const ExtractionPlan& plan, const RasterHeader& h)
      : position_(plan.sampling.row_start),
        step_(plan.sampling.row_step),
        first_(h.FirstRow),
        last_(h.LastRow) {}
  // The row of the current written row; then moves to the next.
  int32_t Next();

 private:
  double position_;
  double step_;
  int32_t first_, last_;
};

}  // namespace omba

#endif  // OMBALIB_EXTRACT_EXTRACTION_PLAN_H_
