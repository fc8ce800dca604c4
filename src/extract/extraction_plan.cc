/*
 * Fixes an extraction's geometry from the raster header and the request, then steps through the
 * stored start and step to find the source column or row of each written one.
 */
#include "extract/extraction_plan.h"

#include <algorithm>

namespace omba {

ExtractionPlan PlanExtraction(const RasterHeader& h, MapBounds& bounds, int32_t columns,
                              int32_t rows) {
  const SourceCells source = SourceCellSize(h);
  if (rows == 0 && columns == 0) {
    bounds = {h.LeftEdge, h.TopEdge, h.RightEdge, h.BottomEdge};
    columns = rows = 1;
  }
  ExtractionPlan plan{};
  // Sized before clipping, so a clipped window writes fewer cells, not smaller ones: 100 wide in
  // 10 columns gives width 10, and clipped to 75 it writes 7.5 rounded to 8.
  plan.cells = OutputCellSize(bounds, columns, rows);
  // The caller's window is clipped even when nothing is written.
  ClipToRaster(bounds, h);
  plan.written = WrittenSizeOf(bounds, plan.cells);
  plan.window = bounds;
  plan.sampling = SamplingOf(h, source, plan.cells, bounds);
  plan.sixteen_bit = h.CellBits == 16;
  plan.refused = columns <= 0 || rows <= 0 || plan.written.columns < 1 || plan.written.rows < 1;
  return plan;
}

// Needs a plan that is not refused: a negative count would turn into a huge size_t.
std::vector<int32_t> SampledColumns(const ExtractionPlan& plan, const RasterHeader& h) {
  const int32_t ncols = ColumnCount(h);
  std::vector<int32_t> columns(static_cast<size_t>(plan.written.columns));
  double position = plan.sampling.column_start;
  for (int32_t& column : columns) {
    // Positions count from 1: 0.4 rounds to 0, is clamped to 1 and gives column 0.
    column = std::clamp(RoundHalfEven(position), int32_t{1}, ncols) - 1;
    position = Advance(position, plan.sampling.column_step);
  }
  return columns;
}

int32_t RowPositions::Next() {
  const int32_t row = std::clamp<int32_t>(RoundHalfEven(position_), first_, last_);
  position_ = Advance(position_, step_);
  return row;
}

}  // namespace omba
