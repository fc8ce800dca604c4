// Raster fixtures for the reader and extraction tests, built with the writer.
#ifndef OMBALIB_TESTS_SUPPORT_RASTER_FIXTURES_H_
#define OMBALIB_TESTS_SUPPORT_RASTER_FIXTURES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/omba_writer.h"

namespace omba::testing {

using Cells = std::vector<std::vector<uint16_t>>;

// An encoded 8-bit row of 255 cells, all `value`, exactly `length` bytes long
// (2, or 5 to 258): one run, one literal (257), or a literal and a run.
writer::Bytes RowOfLength(int length, uint8_t value);

// Cells of an nrows x ncols grid, cell (r, c) = f(r, c) (0-based).
Cells MakeCells(int nrows, int ncols, const std::function<uint16_t(int, int)>& f);

// The columns a resampling of ncols columns to `count` output cells keeps:
// output cell j takes column (j + 1/2) * ncols / count, counted from 0.
std::vector<int32_t> ResampledColumns(int32_t ncols, int32_t count);

// Writes a raster of these cells on a grid of unit cells (GridHeader).
void WriteRaster(const std::string& path, const writer::Header& header, const Cells& cells,
                 bool with_index);

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_RASTER_FIXTURES_H_
