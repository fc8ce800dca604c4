// The row index: when a header's IndexRecord is not 0, the file holds at byte
// IndexRecord * 128 one little-endian 16-bit entry per row, the encoded
// length of that row; rows lie back to back from byte 128. An index that lies
// outside the file, is cut short, or whose position is negative is no index:
// the raster is then read in sequence and gives the same cells.
#ifndef OMBALIB_FORMAT_ROW_INDEX_H_
#define OMBALIB_FORMAT_ROW_INDEX_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "format/raster_header.h"

namespace omba {

class RowIndex {
 public:
  // The file offset of the index, or nullopt when the header names none or
  // one that cannot lie inside a raster.
  static std::optional<int64_t> Offset(const RasterHeader& header);
  // The entries' size in bytes for a raster of `rows` rows.
  static int32_t EntriesSize(int32_t rows) { return rows * 2; }
  // The index from its entries, REQUIRES: EntriesSize(rows) bytes.
  static RowIndex FromEntries(const uint8_t* entries, int32_t rows);

  // The file offset of row `first row + i`, 0 <= i < rows, and one past its
  // last byte as the index gives its length.
  int64_t RowStart(int32_t i) const { return starts_[static_cast<size_t>(i)]; }
  int64_t RowEnd(int32_t i) const { return starts_[static_cast<size_t>(i) + 1]; }
  int32_t rows() const { return static_cast<int32_t>(starts_.size()) - 1; }
  // Where a read of row i begins: the 128-byte record that holds its first
  // byte, the decode's first chunk. A row's bytes over a network are
  // fetched from here, so the reader and the fetch must agree on it.
  int64_t ReadStart(int32_t i) const { return RowStart(i) / kHeaderSize * kHeaderSize; }

 private:
  // Every row's start and the last one's end. Fits in 32 bits: 128 + 32767
  // rows * 65535 bytes is below 2^32.
  std::vector<uint32_t> starts_;
};

}  // namespace omba

#endif  // OMBALIB_FORMAT_ROW_INDEX_H_
