/*
 * Builds cell grids and encoded rows in memory and passes them to the writer, which produces the
 * raster file.
 */
#include "support/raster_fixtures.h"

#include <stdexcept>

namespace omba::testing {

writer::Bytes RowOfLength(int length, uint8_t value) {
  writer::RowBytes row;
  if (length == 2) return row.Run(255, value).bytes();
  if (length == 257) return row.Literal(std::vector<uint8_t>(255, value)).bytes();
  if (length < 5 || length > 258) throw std::invalid_argument("no such row length");
  // A literal costs two bytes beyond its cells and a run costs two in all. Length 5 gives 1
  // literal cell and a run of 254; length 258 gives 254 and 1.
  const int literal = length - 4;
  row.Literal(std::vector<uint8_t>(static_cast<size_t>(literal), value));
  row.Run(static_cast<unsigned>(255 - literal), value);
  return row.bytes();
}

Cells MakeCells(int nrows, int ncols, const std::function<uint16_t(int, int)>& f) {
  Cells cells(static_cast<size_t>(nrows), std::vector<uint16_t>(static_cast<size_t>(ncols)));
  for (int r = 0; r < nrows; ++r) {
    for (int c = 0; c < ncols; ++c) cells[r][c] = f(r, c);
  }
  return cells;
}

std::vector<int32_t> ResampledColumns(int32_t ncols, int32_t count) {
  std::vector<int32_t> columns;
  for (int64_t j = 0; j < count; ++j) {
    // For 10 columns and 4 cells this gives 1, 3, 6, 8. The 64-bit j keeps the product from
    // overflowing.
    columns.push_back(static_cast<int32_t>((2 * j + 1) * ncols / (2 * int64_t{count})));
  }
  return columns;
}

void WriteRaster(const std::string& path, const writer::Header& header, const Cells& cells,
                 bool with_index) {
  writer::RasterWriter w;
  w.Open(path, header);
  for (const auto& row : cells) w.AddRow(std::span<const uint16_t>(row));
  w.Finish(with_index);
}

}  // namespace omba::testing
