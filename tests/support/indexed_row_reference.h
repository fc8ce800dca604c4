// What a row read through the row index must give, however the reader
// gathers its bytes: the decode of the row from whole chunks of the file,
// the first at the 128-byte record that holds the row's first byte, refilled
// as the decode asks. The reader's coalesced and partial reads and its reuse
// of the chunk it holds are held to it by the tests and the fuzzers. Also a
// raster in memory that counts the reads a reader makes of it.
#ifndef OMBALIB_TESTS_SUPPORT_INDEXED_ROW_REFERENCE_H_
#define OMBALIB_TESTS_SUPPORT_INDEXED_ROW_REFERENCE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "format/raster_header.h"
#include "format/row_codec.h"
#include "format/row_index.h"
#include "port/env.h"
#include "port/memory_file.h"
#include "support/memory_chunk_source.h"

namespace omba::testing {

// A raster in memory that counts what the reader asks of it.
class CountedMemoryFile final : public MemoryFile {
 public:
  using MemoryFile::MemoryFile;
  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    ++reads_;
    bytes_read_ += n;
    furthest_ = std::max(furthest_, offset + n);
    nearest_ = std::min(nearest_, offset);
    return MemoryFile::Read(offset, n, dst, got);
  }

  // What the reader asked of this file.
  int64_t reads() const { return reads_; }
  int64_t bytes_read() const { return bytes_read_; }
  // The bytes the reads since the last ForgetReach reached, from and to.
  int64_t nearest() const { return nearest_; }
  int64_t furthest() const { return furthest_; }
  void ForgetReach() { nearest_ = INT64_MAX, furthest_ = -1; }

 private:
  int64_t reads_ = 0;
  int64_t bytes_read_ = 0;
  int64_t nearest_ = INT64_MAX;
  int64_t furthest_ = -1;
};

// The row index as the file gives it, or nullopt when it has no usable one.
inline std::optional<RowIndex> IndexOf(std::span<const uint8_t> file, const RasterHeader& h) {
  const std::optional<int64_t> at = RowIndex::Offset(h);
  const int32_t size = RowIndex::EntriesSize(RowCount(h));
  if (!at || *at + size > static_cast<int64_t>(file.size())) return std::nullopt;
  return RowIndex::FromEntries(file.data() + *at, RowCount(h));
}

// Rows from `row` (in the header's numbering) on, one after the other from
// where the index puts `row`, into 32-bit slots 1..ncols: at most `count`
// of them, ending at the first that does not decode.
inline std::vector<std::vector<uint32_t>> DecodeFromIndex(std::span<const uint8_t> file,
                                                          const RasterHeader& h,
                                                          const RowIndex& index, int32_t row,
                                                          int32_t count) {
  const int64_t start = index.RowStart(row - h.FirstRow);
  const int64_t window = start / kHeaderSize * kHeaderSize;
  MemoryChunkSource source(file);
  auto stream = std::make_unique<StreamBuffer>();
  stream->ReadPosition = kCarrySize + static_cast<int32_t>(start - window);
  std::vector<std::vector<uint32_t>> rows;
  if (!stream->Fill(source, window)) return rows;
  for (int32_t k = 0; k < count; ++k) {
    std::vector<uint32_t> slots(static_cast<size_t>(ColumnCount(h)) + 1, 0);
    SlotSink sink(slots.data(), ColumnCount(h));
    if (DecodeRow(*stream, source, ColumnCount(h), h.CellBits == 16, sink) != RowResult::kDecoded) {
      break;
    }
    rows.push_back(std::move(slots));
  }
  return rows;
}

// Row `row` alone, or nullopt when it does not decode.
inline std::optional<std::vector<uint32_t>> DecodeAtIndex(std::span<const uint8_t> file,
                                                          const RasterHeader& h,
                                                          const RowIndex& index, int32_t row) {
  std::vector<std::vector<uint32_t>> rows = DecodeFromIndex(file, h, index, row, 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_INDEXED_ROW_REFERENCE_H_
