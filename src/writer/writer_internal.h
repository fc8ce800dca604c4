// omba_writer, internal: the failures of the writer's parts and the checks of
// cell rows that the raster and BIL writers share. Not part of omba_writer.h.
// The streaming writers return the checks' Status; the one-call encoders and
// fixtures, which have no Status to return, throw it.
#ifndef OMBALIB_WRITER_WRITER_INTERNAL_H_
#define OMBALIB_WRITER_WRITER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "port/status.h"
#include "writer_bytes.h"
#include "writer_header.h"

namespace omba::writer::detail {

// Throws std::runtime_error with `message`, marked as the writer's.
[[noreturn]] void Fail(const std::string& message);
// Throws Fail(status.message()) unless `status` is ok.
void Require(const Status& status);

// The OS's words for `os_error`, for messages about file operations.
std::string OsErrorText(int os_error);

// kInvalid unless the header's cell size is 8 or 16.
Status CheckCellBits(unsigned cell_bits);
// kInvalid unless a row of `cells` cells matches the header's column count.
Status CheckWidth(const Header& header, std::size_t cells);
// `cells` as bytes in `out`; kInvalid when a value does not fit a byte.
Status NarrowCells(std::span<const uint16_t> cells, Bytes& out);

// AppendRow (writer_rows.h) with its refusals as a Status.
Status AppendCells(std::span<const uint16_t> cells, unsigned cell_bits, Bytes& out);

}  // namespace omba::writer::detail

#endif  // OMBALIB_WRITER_WRITER_INTERNAL_H_
