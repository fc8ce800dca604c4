/*
 * Opens a raster, holds a window of its encoded bytes and moves that window so that the next
 * decode starts at the wanted row. Opening checks the header, fills the window and registers the
 * raster; seeking then either jumps by the row index or decodes forward. The file position must
 * stay just past the bytes last read into the window, because a refill simply reads on from there.
 */
#include "files/raster_file.h"

#include <climits>
#include <cstring>

#include "files/file_io.h"
#include "files/scope_exit.h"

namespace omba {
namespace {

constexpr int32_t kFirstRowBufferOffset = kCarrySize + kHeaderSize;  // 384
constexpr int32_t kLastInWindowOffset = 3839;  // keeps ReadPosition below 4096
constexpr int64_t kLargestRaster = int64_t{INT32_MAX};  // offsets are 32-bit

uint64_t g_rows_decoded = 0;

}  // namespace

uint64_t RowsDecodedForTesting() { return g_rows_decoded; }

RasterFile::~RasterFile() { Release(); }

bool RasterFile::Close() { return CloseRaster(*this); }

void RasterFile::Release() noexcept {
  row_starts_.reset();
  row_buffer_.reset();
  stream_.reset();
  CloseQuietly(file_);
}

// Reads and checks the header; false when it is not one this reader serves.
bool RasterFile::ReadHeader() {
  uint8_t bytes[kHeaderSize];
  if (CheckedRead(file_, bytes, kHeaderSize) < kHeaderSize) return false;
  header = DecodeRasterHeader(bytes);
  // Rasters without rows or columns, or too large for 32-bit offsets, cannot
  // be served.
  return HasUsableCellBits(header) && RowCount(header) >= 1 && ColumnCount(header) >= 1 &&
         CheckedSize(file_) <= kLargestRaster;
}

void RasterFile::TakeBuffers() {
  stream_ = std::make_unique<StreamBuffer>();
  // The header was just read, so this read continues at file offset 128. Storing it at buffer
  // offset 384 lets offset 256 stand for file offset 0, which is why WindowStart is 0.
  const int32_t got = CheckedRead(file_, stream_->bytes + kFirstRowBufferOffset,
                                  kWindowEnd - kFirstRowBufferOffset);
  NoteWindowRead(*stream_, kFirstRowBufferOffset, got);
  stream_->ReadPosition = kFirstRowBufferOffset;
  stream_->WindowStart = 0;
  mode = 0;
  row_buffer_ = std::make_unique<uint32_t[]>(static_cast<size_t>(ColumnCount(header)) + 2);
  row_starts_.reset();
  index_loaded_ = false;
}

bool OpenRaster(RasterFile& raster) {
  ExpandPath(raster.name);
  ApplyExtension(raster.name, ".OMB", false);
  raster.file_ = OpenNamed(raster.name, OpenMode::kReadRaster);
  if (raster.file_ == kNoFile) {
    ReportFailure(kErrorOpen, "Unable to open ", raster.name, "");
    return false;
  }
  // Covers exceptions as well as the false returns. A second Release does no harm, since the
  // pointers are empty and CloseQuietly ignores kNoFile.
  ScopeExit release_on_failure([&raster] { raster.Release(); });
  if (!raster.ReadHeader()) {
    raster.Release();
    ReportFailure(kErrorNotOmba, "", raster.name, " is not an OMBA file.");
    return false;
  }
  raster.RowsRead = 0;
  NormaliseHeader(raster.header);
  raster.TakeBuffers();
  if (!RegisterOpenFile(&raster)) return false;  // the raster is released on the way out
  release_on_failure.Dismiss();
  return true;
}

bool ReadNextRow(RasterFile& raster) {
  if (!raster.is_open()) throw IoError(kIoFileNotOpen);
  // Counted before decoding, so a malformed row counts here but not in RowsRead.
  ++g_rows_decoded;
  if (DecodeRow(*raster.stream_, raster.file_, ColumnCount(raster.header),
                raster.header.CellBits == 16, raster.row_buffer_.get())) {
    ++raster.RowsRead;
    return true;
  }
  ReportFailure(kErrorRead, "Error in reading file ", raster.name, "");
  return false;
}

// Loads the row index once per open. An index that lies beyond the file, is
// cut short, or whose position is negative or overflows is no index at all.
void RasterFile::LoadRowIndex() {
  // Set first, so an index found unusable is not tried again until the raster is reopened.
  // Clearing IndexRecord is what sends SeekRow to forward decoding.
  index_loaded_ = true;
  const int32_t nrows = RowCount(header);
  if (header.IndexRecord == 0) return;
  if (header.IndexRecord < 0 || header.IndexRecord > kLargestRaster / kHeaderSize) {
    header.IndexRecord = 0;
    return;
  }
  auto entries = std::make_unique<uint8_t[]>(static_cast<size_t>(nrows) * 2);
  const int64_t resume_at = CheckedTell(file_);
  // IndexRecord counts units of 128 bytes: record 3 lies at file offset 384.
  CheckedSeek(file_, int64_t{header.IndexRecord} * kHeaderSize);
  const int32_t got = CheckedRead(file_, entries.get(), nrows * 2);
  // Restored even after a short read, or the next refill would take index bytes for row data.
  CheckedSeek(file_, resume_at);
  if (got < nrows * 2) {
    header.IndexRecord = 0;
    return;
  }
  row_starts_ = std::make_unique<int64_t[]>(static_cast<size_t>(nrows));
  int64_t offset = kHeaderSize;
  for (int32_t i = 0; i < nrows; ++i) {
    row_starts_[i] = offset;
    // Each entry is a row's encoded length, low byte first: bytes 44 and 1 give 300. Lengths 10
    // and 300 put the first two rows at 128 and 138.
    offset += entries[2 * i] | (entries[2 * i + 1] << 8);
  }
}

bool RasterFile::SeekWithIndex(int32_t row) {
  StreamBuffer& s = *stream_;
  const int64_t start = row_starts_[row - header.FirstRow];
  // The row that comes next anyway: decoding goes on without touching the file.
  if (start == s.WindowStart + (s.ReadPosition - kCarrySize)) return true;
  // A start inside the window needs only a new ReadPosition. The file position is left alone, so
  // the next refill still continues the window.
  const int64_t d = start - s.WindowStart;
  if (d >= 0 && d <= kLastInWindowOffset) {
    s.ReadPosition = kCarrySize + static_cast<int32_t>(d);
    return true;
  }
  // The window starts on a multiple of 128: for start 5000 it begins at 4992 and ReadPosition
  // becomes 264.
  s.WindowStart = start / kHeaderSize * kHeaderSize;
  s.ReadPosition = kCarrySize + static_cast<int32_t>(start - s.WindowStart);
  CheckedSeek(file_, s.WindowStart);
  NoteWindowRead(s, kCarrySize, CheckedRead(file_, s.bytes + kCarrySize, kWindowSize));
  return true;
}

bool RasterFile::SeekWithoutIndex(int32_t row) {
  // Without an index RowsRead doubles as the position. With FirstRow 1 and five rows read, row 6
  // is next; asking for row 3 reopens the file and decodes two rows.
  if (row < header.FirstRow + RowsRead && !ReopenRaster(*this)) return false;
  while (header.FirstRow + RowsRead < row) {
    if (!ReadNextRow(*this)) return false;
  }
  return true;
}

bool SeekRow(RasterFile& raster, int32_t row) {
  if (!raster.is_open()) throw IoError(kIoFileNotOpen);
  if (row > raster.header.LastRow) {
    ReportFailure(kErrorRead, "Error in reading file ", raster.name, "");
    return false;
  }
  row = std::max<int32_t>(row, raster.header.FirstRow);
  // Loading may clear IndexRecord, so it must come before the test below.
  if (!raster.index_loaded_) raster.LoadRowIndex();
  if (raster.header.IndexRecord != 0) return raster.SeekWithIndex(row);
  return raster.SeekWithoutIndex(row);
}

bool ReopenRaster(RasterFile& raster) {
  return CloseRaster(raster) && OpenRaster(raster);
}

bool CloseRaster(RasterFile& raster) {
  // Runs even if CheckedClose throws, so a failed close still takes the raster out of the table.
  ScopeExit leave_table([&raster] { UnregisterOpenFile(&raster); });
  raster.row_starts_.reset();
  raster.row_buffer_.reset();
  raster.stream_.reset();
  CheckedClose(raster.file_);
  return true;
}

}  // namespace omba
