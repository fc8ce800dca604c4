// The plan of an extraction: from the raster's header and the request, the
// window clipped to the raster, the output cell size, the size written and
// where sampling starts and how it moves. GetImage and the tool both use it,
// so an extraction has one geometry whoever asks for it.
#ifndef OMBALIB_EXTRACT_EXTRACTION_PLAN_H_
#define OMBALIB_EXTRACT_EXTRACTION_PLAN_H_

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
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
      : position_(plan.sampling.row_start), step_(plan.sampling.row_step),
        first_(h.FirstRow), last_(h.LastRow) {}
  // The row of the current written row; then moves to the next.
  int32_t Next();

 private:
  double position_;
  double step_;
  int32_t first_, last_;
};

// The source rows of the written rows with a look ahead: the distinct rows
// that the next written rows will ask for, so that reads can bring several
// rows at once.
class SourceRows {
 public:
  SourceRows(const ExtractionPlan& plan, const RasterHeader& h)
      : positions_(plan, h), left_(plan.written.rows) {}
  // The source row of the next written row.
  int32_t Next();
  // The distinct rows after the last one Next gave, in the order they come,
  // as far as the look ahead reaches.
  std::span<const int32_t> Ahead();

 private:
  static constexpr int kPending = 32;  // written rows computed ahead
  static constexpr int kAhead = 8;
  void Fill();

  RowPositions positions_;
  int32_t left_;                 // written rows positions_ has not given yet
  std::deque<int32_t> pending_;  // source rows of the written rows to come
  std::optional<int32_t> last_;
  std::array<int32_t, kAhead> ahead_{};
};

}  // namespace omba

#endif  // OMBALIB_EXTRACT_EXTRACTION_PLAN_H_
