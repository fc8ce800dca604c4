// omba_writer: BIL images and their ".hdr" text.
#ifndef OMBALIB_WRITER_WRITER_BIL_H_
#define OMBALIB_WRITER_WRITER_BIL_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "port/status.h"
#include "writer_bytes.h"
#include "writer_header.h"

namespace omba::writer {

namespace detail {
class Sink;  // where the bytes go: a file or memory
}  // namespace detail

// Streams raw cells, row by row, top row first (16-bit cells little-endian),
// and writes beside them a ".hdr" text in the keyword form that common GIS
// readers of BIL accept; ulxmap/ulymap are the centre of the upper-left cell.
// Failures are Status values, as the raster writer's are.
class BilWriter {
 public:
  BilWriter();
  ~BilWriter();
  BilWriter(const BilWriter&) = delete;
  BilWriter& operator=(const BilWriter&) = delete;

  // Creates `path` and, with its extension replaced, the ".hdr" file; the
  // geometry is taken from `header` (rows, columns, edges, cell size).
  Status Open(const std::string& path, const Header& header);
  Status AddRow(std::span<const uint16_t> cells);
  Status AddRow(std::span<const uint8_t> cells);  // 8-bit images only
  // kInvalid unless exactly the header's number of rows was added.
  Status Finish();

 private:
  Status CheckOpen() const;

  std::unique_ptr<detail::Sink> sink_;
  Header header_;
  int64_t rows_ = 0;
  Bytes scratch_;
};

// The text of the ".hdr" file for `header`.
std::string BilHeaderText(const Header& header);
// `path` with its extension replaced by ".hdr".
std::string BilHeaderPath(const std::string& path);

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_BIL_H_
