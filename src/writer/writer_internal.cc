// omba_writer, internal: failures and checks of cell rows.
#include "writer_internal.h"

#include <stdexcept>
#include <system_error>

namespace omba::writer::detail {

[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error("omba_writer: " + message);
}

void Require(const Status& status) {
  if (!status.ok()) Fail(status.message());
}

// Takes errno values, which is the numbering generic_category describes.
std::string OsErrorText(int os_error) {
  return std::error_code(os_error, std::generic_category()).message();
}

Status CheckCellBits(unsigned cell_bits) {
  if (cell_bits == 8 || cell_bits == 16) return Status::Ok();
  return Status::Invalid("cells of " + std::to_string(cell_bits) +
                         " bits cannot be encoded (8 or 16)");
}

Status CheckWidth(const Header& header, std::size_t cells) {
  // Compared as signed 64-bit numbers, because ColumnCount can be negative and must then match no
  // row; as unsigned it would turn into a huge count.
  if (static_cast<int64_t>(cells) == ColumnCount(header)) return Status::Ok();
  return Status::Invalid("a row of " + std::to_string(cells) + " cells where the header has " +
                         std::to_string(ColumnCount(header)) + " columns");
}

// Stops at the first value above 255, leaving `out` at full size but only partly filled, so
// callers must drop it on failure. `out` is overwritten, not appended to.
Status NarrowCells(std::span<const uint16_t> cells, Bytes& out) {
  out.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] > 255) {
      return Status::Invalid("cell value " + std::to_string(cells[i]) + " at column offset " +
                             std::to_string(i) + " does not fit an 8-bit raster");
    }
    out[i] = static_cast<uint8_t>(cells[i]);
  }
  return Status::Ok();
}

}  // namespace omba::writer::detail
