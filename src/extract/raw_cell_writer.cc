#include "extract/raw_cell_writer.h"

#include <algorithm>
#include <utility>

#include "format/row_codec.h"

namespace omba {
namespace {

// The line buffer is never smaller than the host's output row buffer.
constexpr size_t kLeastLineBuffer = 10000;

}  // namespace

RawCellWriter::RawCellWriter(WritableFile& file, std::string path, int32_t line_bytes)
    : file_(file),
      path_(std::move(path)),
      line_bytes_(line_bytes),
      line_(std::max(kLeastLineBuffer, static_cast<size_t>(line_bytes) + kRangeSlack)) {}

Status RawCellWriter::Take(int32_t /*line*/, const uint8_t* cells) {
  int32_t put = 0;
  Status s = file_.Write(cells, line_bytes_, &put);
  if (s.ok() && put < line_bytes_) {
    s = Status::ShortWrite("cannot write " + path_ + ": the disk is full").WithPath(path_);
  }
  if (!s.ok()) failure_ = s;
  return s;
}

}  // namespace omba
