#include "extract/extraction_geometry.h"

namespace omba {

int32_t RoundHalfEven(Extended x) {
  if (!(x >= -2147483648.5L && x < 2147483647.5L)) return INT32_MIN;
  // The floor without std::floor or a cast of the long double: on x86-64
  // each of those switches the x87 rounding mode there and back, and the
  // switches took most of the time of laying out a screen's rows and
  // columns. The double nearest x, in whatever rounding mode, is at most one
  // from it, so its truncation (an SSE conversion) is the floor or one more.
  auto result = static_cast<int64_t>(static_cast<double>(x));
  if (static_cast<Extended>(result) > x) --result;
  // Exact, whatever the rounding mode.
  const Extended fraction = x - static_cast<Extended>(result);
  if (fraction > 0.5L || (fraction == 0.5L && (result & 1) != 0)) ++result;
  return static_cast<int32_t>(result);
}

SourceCells SourceCellSize(const RasterHeader& h) {
  const Extended columns = ColumnCount(h);
  const Extended rows = RowCount(h);
  return {static_cast<double>((Extended{h.RightEdge} - h.LeftEdge) / columns),
          static_cast<double>((Extended{h.TopEdge} - h.BottomEdge) / rows)};
}

OutputCells OutputCellSize(const MapBounds& w, int32_t columns, int32_t rows) {
  return {static_cast<double>((Extended{w.right} - w.left) / Extended(columns)),
          static_cast<double>((Extended{w.top} - w.bottom) / Extended(rows))};
}

void ClipToRaster(MapBounds& w, const RasterHeader& h) {
  if (w.left < h.LeftEdge) w.left = h.LeftEdge;
  if (w.right > h.RightEdge) w.right = h.RightEdge;
  if (w.bottom < h.BottomEdge) w.bottom = h.BottomEdge;
  if (w.top > h.TopEdge) w.top = h.TopEdge;
}

WrittenSize WrittenSizeOf(const MapBounds& w, const OutputCells& out) {
  return {RoundHalfEven((Extended{w.right} - w.left) / out.width),
          RoundHalfEven((Extended{w.top} - w.bottom) / out.height)};
}

Sampling SamplingOf(const RasterHeader& h, const SourceCells& source, const OutputCells& out,
                    const MapBounds& w) {
  const Extended half = 0.5L;
  Sampling s;
  s.row_start = static_cast<double>(
      (((Extended{h.TopEdge} - source.height * half) - w.top) + out.height * half) / source.height +
      h.FirstRow);
  s.row_step = static_cast<double>(Extended{out.height} / source.height);
  s.column_step = static_cast<double>(Extended{out.width} / source.width);
  s.column_start = static_cast<double>(
      (((out.width * half + w.left) - h.LeftEdge) - source.width * half) / source.width + 1);
  return s;
}

}  // namespace omba
