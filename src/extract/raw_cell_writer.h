// The raw cell file of an extraction: each output line is exactly one write
// of its cells, top line first. GetImage and `omba extract` write their raw
// files through it, so both make the same writes.
#ifndef OMBALIB_EXTRACT_RAW_CELL_WRITER_H_
#define OMBALIB_EXTRACT_RAW_CELL_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "extract/row_loop.h"
#include "port/env.h"
#include "port/status.h"

namespace omba {

class RawCellWriter final : public RowTaker {
 public:
  // `path` names `file` in a failure. REQUIRES: line_bytes >= 1.
  RawCellWriter(WritableFile& file, std::string path, int32_t line_bytes);

  Taker kind() const override { return Taker::kWrites; }
  uint8_t* Destination(int32_t /*line*/) override { return line_.data(); }
  // The OS's failure of the write, or kShortWrite naming the file when the
  // OS took fewer bytes than the line holds (a full disk).
  Status Take(int32_t line, const uint8_t* cells) override;

  // The failure of the write that ended the loop, ok when every write was
  // taken whole; a loop that failed otherwise failed reading.
  const Status& failure() const { return failure_; }

 private:
  WritableFile& file_;
  const std::string path_;
  const int32_t line_bytes_;
  std::vector<uint8_t> line_;
  Status failure_;
};

}  // namespace omba

#endif  // OMBALIB_EXTRACT_RAW_CELL_WRITER_H_
