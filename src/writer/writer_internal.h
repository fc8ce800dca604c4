// omba_writer, internal: the failure every part throws and the checks of cell
// rows that the raster and BIL writers share. Not part of omba_writer.h.
#ifndef OMBALIB_WRITER_WRITER_INTERNAL_H_
#define OMBALIB_WRITER_WRITER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "writer_bytes.h"
#include "writer_header.h"

namespace omba::writer::detail {

// Throws std::runtime_error with `message`, marked as the writer's.
[[noreturn]] void Fail(const std::string& message);

// The text of errno, for messages about file operations.
std::string LastOsError();

// Throws unless the header's cell size is 8 or 16.
void RequireCellBits(unsigned cell_bits);

// Throws unless a row of `cells` cells matches the header's column count.
void RequireWidth(const Header& header, std::size_t cells);

// `cells` as bytes in `out`; throws for a value above 255.
void NarrowCells(std::span<const uint16_t> cells, Bytes& out);

}  // namespace omba::writer::detail

#endif  // OMBALIB_WRITER_WRITER_INTERNAL_H_
