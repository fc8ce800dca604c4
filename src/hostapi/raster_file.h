// The host's view of a raster: a RasterReader registered in the open-file
// table under a host name, its failures turned into the host's codes and
// messages, and the RowBuffer the host's callers decode into.
#ifndef OMBALIB_HOSTAPI_RASTER_FILE_H_
#define OMBALIB_HOSTAPI_RASTER_FILE_H_

#include <cstdint>
#include <memory>
#include <span>

#include "format/raster_header.h"
#include "format/row_codec.h"
#include "hostapi/file_table.h"
#include "reader/raster_reader.h"

namespace omba {

class RasterFile final : public FileObject {
 public:
  RasterFile() = default;
  ~RasterFile() override;
  bool Close() override;

  // As read and normalised; IndexRecord 0 once the index proved unusable.
  const RasterHeader& header() const { return reader_.header(); }
  // Rows decoded since the last open.
  int32_t rows_read() const { return reader_.rows_read(); }
  bool is_open() const { return reader_.is_open(); }
  // Slots 0..ncols+1; slot k holds column FirstColumn + k - 1 after a
  // ReadNextRow into it. Allocated by the first such read.
  const uint32_t* RowBuffer() const { return row_buffer_.get(); }
  const StreamBuffer& stream() const { return reader_.stream(); }
  bool index_loaded() const { return reader_.index_loaded(); }
  RasterReader& reader() { return reader_; }
  // The identity of the file open now, asked of it rather than of its name;
  // nullptr when the raster is closed or the platform cannot tell.
  std::unique_ptr<FileIdentity> Identify() const;

 private:
  friend bool OpenRaster(RasterFile& raster);
  friend bool ReadNextRow(RasterFile& raster);
  friend bool CloseRaster(RasterFile& raster);

  RasterReader reader_;
  RandomAccessFile* file_ = nullptr;  // the reader's, while it is open
  std::unique_ptr<uint32_t[]> row_buffer_;
};

// True when the raster is open and registered; on false the failure has been
// recorded (300, 301, 302) and every registered file closed.
bool OpenRaster(RasterFile& raster);
// Decodes the next row into the RowBuffer; a malformed row records 320 and
// closes all.
bool ReadNextRow(RasterFile& raster);
// Decodes the next row into `sink` on the same terms.
template <typename Sink>
bool ReadNextRow(RasterFile& raster, Sink& sink);
// Makes the next ReadNextRow yield `row` (below FirstRow means FirstRow; past
// LastRow is refused with 320). A row already passed in a raster without a
// row index opens the file again. `rows_after` as for RasterReader::SeekRow.
bool SeekRow(RasterFile& raster, int32_t row, std::span<const int32_t> rows_after = {});
// Closes and opens the same file again, at its first row.
bool ReopenRaster(RasterFile& raster);
bool CloseRaster(RasterFile& raster);

// Rows decoded through the host in this process, for tests that count decodes.
uint64_t RowsDecodedForTesting();

namespace raster_detail {
// Counts the rows `reader` walked since `before`, and `others` more.
void CountDecodes(const RasterReader& reader, uint64_t before, uint64_t others = 0);
// The host's answer to a failed row read: 320 for a row that does not
// decode, IoError for one the OS failed.
bool RowFailed(RasterFile& raster, const Status& status);
}  // namespace raster_detail

template <typename Sink>
bool ReadNextRow(RasterFile& raster, Sink& sink) {
  RasterReader& reader = raster.reader();
  const uint64_t before = reader.rows_decoded();
  const Status s = reader.ReadNextRow(sink);
  raster_detail::CountDecodes(reader, before);
  return s.ok() || raster_detail::RowFailed(raster, s);
}

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_RASTER_FILE_H_
