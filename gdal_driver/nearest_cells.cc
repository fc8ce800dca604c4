/*
 * Works out which source columns and rows a resampled read needs, as two independent lists with
 * one entry for each buffer column or row. Both functions start from the floating window when the
 * request has one, else from the integer window, and keep no state between calls. Columns have a
 * whole-step path and an accumulating path; rows are computed afresh from their index.
 */
#include "nearest_cells.h"

#include <algorithm>
#include <climits>

namespace omba::gdal {
namespace {

constexpr double kEpsilon = 1e-10;

bool UsesIntegerWindow(const SourceWindow& w) {
  return !w.floating ||
         (w.x == w.fx && w.y == w.fy && w.width == w.fwidth && w.height == w.fheight);
}

int32_t Clamp(double position, int size) {
  return static_cast<int32_t>(std::min(std::max(0.0, position), static_cast<double>(size - 1)));
}

}  // namespace

std::vector<int32_t> NearestColumns(const SourceWindow& w, int buf_width, int raster_width,
                                    int cell_bytes) {
  const double offset = w.floating ? w.fx : w.x;
  const double step = (w.floating ? w.fwidth : w.width) / static_cast<double>(buf_width);
  const double start = 0.5 * step + offset + kEpsilon;
  std::vector<int32_t> columns(static_cast<size_t>(buf_width));
  // The second bound keeps the step in bytes within an int. For 100 columns from x = 10 into 50,
  // the step is 2 and the columns are 11, 13 and so on to 109.
  if (UsesIntegerWindow(w) && static_cast<int>(step) == step &&
      static_cast<int>(step) < INT_MAX / cell_bytes) {
    // Whole steps from the first column; only the last of several is
    // clamped.
    const int64_t first = static_cast<int>(start);
    const int64_t whole = static_cast<int>(step);
    for (int i = 0; i < buf_width; ++i) {
      columns[static_cast<size_t>(i)] = static_cast<int32_t>(first + whole * i);
    }
    if (buf_width > 1) {
      columns.back() = static_cast<int32_t>(std::min<int64_t>(columns.back(), raster_width - 1));
    }
    return columns;
  }
  double position = start;
  for (int i = 0; i < buf_width; ++i, position += step) {
    columns[static_cast<size_t>(i)] = Clamp(position, raster_width);
  }
  return columns;
}

std::vector<int32_t> NearestRows(const SourceWindow& w, int buf_height, int raster_height) {
  const double offset = w.floating ? w.fy : w.y;
  const double step = (w.floating ? w.fheight : w.height) / static_cast<double>(buf_height);
  std::vector<int32_t> rows(static_cast<size_t>(buf_height));
  for (int i = 0; i < buf_height; ++i) {
    // Ten rows from 0 into 3 have their centres near 1.67, 5 and 8.33, giving rows 1, 5 and 8; the
    // epsilon keeps the middle one from truncating to 4.
    rows[static_cast<size_t>(i)] = Clamp((i + 0.5) * step + offset + kEpsilon, raster_height);
  }
  return rows;
}

}  // namespace omba::gdal
