// Which source cells a nearest-neighbour read picks: the same arithmetic as
// GDAL's own GDALRasterBand::IRasterIO, so that a read through the sampled
// decoding returns, cell for cell, what GDAL's block-based path would. Each
// buffer cell takes the source cell under its centre: the buffer's step in
// source cells, half a step in, and a small epsilon against rounding. Along
// a row an integer step is added as an integer, any other step is
// accumulated in floating point, as GDAL does.
#ifndef OMBALIB_GDAL_DRIVER_NEAREST_CELLS_H_
#define OMBALIB_GDAL_DRIVER_NEAREST_CELLS_H_

#include <cstdint>
#include <vector>

namespace omba::gdal {

// A read's window in source cells: the integer one of every request, and
// the floating-point one a caller may give beside it.
struct SourceWindow {
  int x = 0, y = 0, width = 0, height = 0;
  bool floating = false;
  double fx = 0, fy = 0, fwidth = 0, fheight = 0;
};

// The source column, counted from 0, of each of `buf_width` buffer columns,
// within 0 .. raster_width - 1; `cell_bytes` is the band's cell size.
std::vector<int32_t> NearestColumns(const SourceWindow& w, int buf_width, int raster_width,
                                    int cell_bytes);
// The source row, counted from 0, of each of `buf_height` buffer rows,
// within 0 .. raster_height - 1.
std::vector<int32_t> NearestRows(const SourceWindow& w, int buf_height, int raster_height);

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_NEAREST_CELLS_H_
