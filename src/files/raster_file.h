// The raster reader: opens an OMBA raster, decodes its rows one after the
// other into the RowBuffer, and positions on any row, through the row index
// when the file has a usable one, otherwise by decoding forward (and starting
// again from the top for a row already passed). It never writes the file.
#ifndef OMBALIB_FILES_RASTER_FILE_H_
#define OMBALIB_FILES_RASTER_FILE_H_

#include <cstdint>
#include <memory>

#include "files/file_table.h"
#include "files/raster_header.h"
#include "files/row_decoder.h"

namespace omba {

class RasterFile final : public FileObject {
 public:
  RasterFile() = default;
  ~RasterFile() override;
  bool Close() override;

  RasterHeader header;  // as read and normalised; IndexRecord 0 once the index proved unusable
  int32_t RowsRead = 0; // rows decoded since the last open

  bool is_open() const { return file_ != kNoFile; }
  // Slots 0..ncols+1; slot k holds column FirstColumn + k - 1 after a read.
  const uint32_t* RowBuffer() const { return row_buffer_.get(); }
  const StreamBuffer& stream() const { return *stream_; }
  bool index_loaded() const { return index_loaded_; }

 private:
  friend bool OpenRaster(RasterFile& raster);
  friend bool ReadNextRow(RasterFile& raster);
  friend bool SeekRow(RasterFile& raster, int32_t row);
  friend bool CloseRaster(RasterFile& raster);
  friend class RasterAccess;

  bool ReadHeader();
  void TakeBuffers();
  void LoadRowIndex();
  bool SeekWithIndex(int32_t row);
  bool SeekWithoutIndex(int32_t row);
  void Release() noexcept;

  FileHandle file_ = kNoFile;
  std::unique_ptr<StreamBuffer> stream_;
  std::unique_ptr<uint32_t[]> row_buffer_;
  std::unique_ptr<int64_t[]> row_starts_;  // file offset of each row, from the index
  bool index_loaded_ = false;
};

// True when the raster is open and registered; on false the failure has been
// recorded (300, 301, 302) and every registered file closed.
bool OpenRaster(RasterFile& raster);
// Decodes the next row; a malformed row records 320 and closes all.
bool ReadNextRow(RasterFile& raster);
// Makes the next ReadNextRow yield `row` (below FirstRow means FirstRow; past
// LastRow is refused with 320).
bool SeekRow(RasterFile& raster, int32_t row);
// Closes and opens the same file again, at its first row.
bool ReopenRaster(RasterFile& raster);
bool CloseRaster(RasterFile& raster);

// Rows decoded in this process, for tests that count decodes.
uint64_t RowsDecodedForTesting();

}  // namespace omba

#endif  // OMBALIB_FILES_RASTER_FILE_H_
