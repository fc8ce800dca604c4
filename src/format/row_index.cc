/*
 * Finds where a raster's row index lies and turns its per-row lengths into a running sum of file
 * offsets.
 */
#include "format/row_index.h"

namespace omba {

std::optional<int64_t> RowIndex::Offset(const RasterHeader& h) {
  if (h.IndexRecord <= 0 || h.IndexRecord > kLargestRaster / kHeaderSize) return std::nullopt;
  return int64_t{h.IndexRecord} * kHeaderSize;
}

RowIndex RowIndex::FromEntries(const uint8_t* entries, int32_t rows) {
  RowIndex index;
  index.starts_.resize(static_cast<size_t>(rows) + 1);
  uint32_t offset = kHeaderSize;
  for (int32_t i = 0; i < rows; ++i) {
    index.starts_[static_cast<size_t>(i)] = offset;
    // Row lengths 10, 0 and 5 give starts 128, 138 and 138, and the end 143.
    offset += static_cast<uint32_t>(entries[2 * i] | (entries[2 * i + 1] << 8));
  }
  index.starts_[static_cast<size_t>(rows)] = offset;
  return index;
}

}  // namespace omba
