// omba_writer: the streaming raster writer (header, rows, row index) and
// one-call fixtures built with it.
#ifndef OMBALIB_WRITER_WRITER_RASTER_H_
#define OMBALIB_WRITER_WRITER_RASTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "port/status.h"
#include "writer_bytes.h"
#include "writer_header.h"

namespace omba::writer {

inline constexpr std::size_t kRecordSize = 128;  // unit of IndexRecord
inline constexpr std::size_t kMaxIndexedRowBytes = 65535;
// The reader reads with 32-bit signed offsets: no raster file may be larger.
inline constexpr uint64_t kLargestFile = 2147483647;

// Where Finish takes the header's IndexRecord from when it writes an index.
enum class IndexRecordMode {
  kPatch,  // set to the record the index was written at
  kKeep,   // leave the value given in the header (for lying headers)
};

namespace detail {
class Sink;  // where the bytes go: a file or memory
}  // namespace detail

// Where a caller that owns the file (a GDAL driver writing through its
// virtual file layer, say) takes the bytes. Each method says how it failed
// as a Status, which the writer returns as it is.
class RasterOutput {
 public:
  virtual ~RasterOutput() = default;
  virtual Status Write(std::span<const uint8_t> bytes) = 0;
  // Rewrites bytes already written at `at`; the next Write appends again.
  virtual Status Overwrite(uint64_t at, std::span<const uint8_t> bytes) = 0;
  virtual Status Close() = 0;
};

// Writes header, rows and optional row index in order. Rows are checked for
// width only; the number of rows is the caller's, and the index holds one
// entry per row added (so a short index is a matter of adding fewer rows).
// A failure is a Status: kCannotOpen or kIoError naming the file, with the
// OS's error, for the writer's own files; the output's own for a
// RasterOutput; kInvalid for a row that does not fit the header.
class RasterWriter {
 public:
  RasterWriter();
  ~RasterWriter();
  RasterWriter(const RasterWriter&) = delete;
  RasterWriter& operator=(const RasterWriter&) = delete;

  // Creates or replaces `path` and writes the header.
  Status Open(const std::string& path, const Header& header);
  // The same into memory; the file is then taken with TakeBytes.
  void OpenInMemory(const Header& header);
  // The same into the caller's output, which the writer then owns.
  Status Open(std::unique_ptr<RasterOutput> output, const Header& header);

  Status AddRow(std::span<const uint16_t> cells);
  Status AddRow(std::span<const uint8_t> cells);  // 8-bit rasters only
  Status AddEncodedRow(std::span<const uint8_t> bytes);
  // Bytes that belong to no row, e.g. garbage between rows; not indexed.
  Status AppendRaw(std::span<const uint8_t> bytes);

  // Without an index the file ends after the last bytes added. With one,
  // zeros pad it to a record boundary and the row index follows, and
  // index_record() is its record number (0 when none was written). A row too
  // long for an index entry is kInvalid before anything is written; the
  // writer is then still open, so Finish(false) may follow.
  Status Finish(bool with_index, IndexRecordMode mode = IndexRecordMode::kPatch);
  int32_t index_record() const { return index_record_; }

  // The whole file of an in-memory writer, after Finish.
  Bytes TakeBytes();

  // Encoded rows added so far, and the byte count written so far.
  std::size_t rows() const { return row_lengths_.size(); }
  uint64_t size() const;
  // The longest encoded row so far, and what size() would be after
  // Finish(true) now: padded to a record, and the index after it.
  uint64_t LongestRow() const;
  uint64_t SizeWithIndex() const;

 private:
  Status Start(std::unique_ptr<detail::Sink> sink, const Header& header);
  Status CheckOpen() const;
  Status CheckIndexable() const;
  // The whole records that `size` bytes take up: the row index starts after them.
  static uint64_t RecordsUpTo(uint64_t size);
  Status WriteIndex(int32_t record);
  Status PatchIndexRecord(int32_t record);

  std::unique_ptr<detail::Sink> sink_;
  bool finished_ = false;
  int32_t index_record_ = 0;
  Header header_;
  std::vector<uint64_t> row_lengths_;
  Bytes scratch_;
};

// Small fixtures in one call; they throw std::runtime_error for rows that do
// not fit the header, for the tests, fuzzers and benchmarks that make them.
Bytes BuildRaster(const Header& header, const std::vector<std::vector<uint16_t>>& rows,
                  bool with_index);
Bytes BuildEncodedRaster(const Header& header, const std::vector<Bytes>& rows, bool with_index);

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_RASTER_H_
