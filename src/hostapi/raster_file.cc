#include "hostapi/raster_file.h"

#include <algorithm>

#include "hostapi/file_io.h"

namespace omba {
namespace {

// Host calls run on one thread at a time; the count is host state like the
// table.
uint64_t g_rows_decoded = 0;

// Throws for the failures the host reports as I/O errors; false for a
// recorded one.
bool Answer(RasterFile& raster, const Status& s) {
  switch (s.code()) {
    case Status::Code::kOk:
      return true;
    case Status::Code::kCorrupt:
      ReportFailure(kErrorRead, "Error in reading file ", raster.name, "");
      return false;
    case Status::Code::kNotServed:
      ReportFailure(kErrorNotOmba, "", raster.name, " is not an OMBA file.");
      return false;
    case Status::Code::kCannotOpen:
      ReportFailure(kErrorOpen, "Unable to open ", raster.name, "");
      return false;
    default:
      Check(s);
      return false;
  }
}

}  // namespace

namespace raster_detail {

void CountDecodes(const RasterReader& reader, uint64_t before, uint64_t others) {
  g_rows_decoded += reader.rows_decoded() - before + others;
}

bool RowFailed(RasterFile& raster, const Status& status) { return Answer(raster, status); }

}  // namespace raster_detail

uint64_t RowsDecodedForTesting() { return g_rows_decoded; }

RasterFile::~RasterFile() = default;

bool RasterFile::Close() { return CloseRaster(*this); }

std::unique_ptr<FileIdentity> RasterFile::Identify() const {
  return reader_.is_open() && file_ != nullptr ? file_->Identify() : nullptr;
}

bool OpenRaster(RasterFile& raster) {
  ExpandPath(raster.name);
  ApplyExtension(raster.name, ".OMB", false);
  std::unique_ptr<RandomAccessFile> file = OpenNamed(raster.name, OpenMode::kReadRaster);
  if (!file) return Answer(raster, Status::CannotOpen(""));
  raster.row_buffer_.reset();
  RandomAccessFile* const opened = file.get();
  // The reader is left closed when its open fails, whatever the reason.
  if (!Answer(raster, raster.reader_.Open(std::move(file), raster.name.str()))) return false;
  raster.file_ = opened;
  raster.mode = 0;
  if (!RegisterOpenFile(&raster)) {
    (void)raster.reader_.Close();  // the failure recorded is the table's
    return false;
  }
  return true;
}

bool ReadNextRow(RasterFile& raster) {
  if (!raster.is_open()) throw IoError(kIoFileNotOpen);
  if (!raster.row_buffer_) {
    raster.row_buffer_ =
        std::make_unique<uint32_t[]>(static_cast<size_t>(ColumnCount(raster.header())) + 2);
  }
  SlotSink slots(raster.row_buffer_.get(), ColumnCount(raster.header()));
  return ReadNextRow(raster, slots);
}

bool SeekRow(RasterFile& raster, int32_t row, std::span<const int32_t> rows_after) {
  if (!raster.is_open()) throw IoError(kIoFileNotOpen);
  RasterReader& reader = raster.reader();
  const RasterHeader& h = reader.header();
  if (row > h.LastRow) return Answer(raster, Status::Corrupt(""));
  if (!Answer(raster, reader.LoadRowIndex())) return false;
  // Going back without an index starts again from a fresh open, as the host
  // expects.
  if (!reader.has_row_index() &&
      std::max<int32_t>(row, h.FirstRow) < h.FirstRow + reader.rows_read() &&
      !ReopenRaster(raster)) {
    return false;
  }
  const uint64_t before = reader.rows_decoded();
  const Status s = reader.SeekRow(row, rows_after);
  raster_detail::CountDecodes(reader, before);
  return Answer(raster, s);
}

bool ReopenRaster(RasterFile& raster) { return CloseRaster(raster) && OpenRaster(raster); }

bool CloseRaster(RasterFile& raster) {
  UnregisterOpenFile(&raster);
  raster.row_buffer_.reset();
  raster.file_ = nullptr;
  if (!raster.reader_.is_open()) throw IoError(kIoFileNotOpen);
  Check(raster.reader_.Close());
  return true;
}

}  // namespace omba
