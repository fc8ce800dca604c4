// omba_writer: the row encoder, and exact item sequences for decoder edge
// cases.
#ifndef OMBALIB_WRITER_WRITER_ROWS_H_
#define OMBALIB_WRITER_WRITER_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "writer_bytes.h"

namespace omba::writer {

inline constexpr std::size_t kMaxItemValues = 255;

// Appends the compact code of `values`: repeats become run items where that
// saves bytes (two equal values between runs, four inside literal data,
// three at the end of the values), the rest literal items, no item holding
// more than 255 values. A lone value is a run of one, shorter than a literal.
void AppendStream(std::span<const uint8_t> values, Bytes& out);
Bytes EncodeStream(std::span<const uint8_t> values);

// One encoded row: for 8-bit cells a single stream; for 16-bit cells the
// stream of low bytes, then that of high bytes. Throws for a cell size other
// than 8 or 16, or an 8-bit row holding a value above 255.
void AppendRow(std::span<const uint16_t> cells, unsigned cell_bits, Bytes& out);
Bytes EncodeRow(std::span<const uint16_t> cells, unsigned cell_bits);

// Exact item sequences, valid or not, for edge cases of the decoder:
//   RowBytes().Run(4, 7).Literal({}).Raw({0x00, 0x09}).bytes()
class RowBytes {
 public:
  // Count byte, then value. Count 0 is allowed; above 255 throws.
  RowBytes& Run(unsigned count, uint8_t value);
  // Zero byte, length byte, values. Empty is allowed; above 255 throws.
  RowBytes& Literal(std::span<const uint8_t> values);
  RowBytes& Literal(std::initializer_list<uint8_t> values);
  RowBytes& Raw(std::span<const uint8_t> bytes);
  RowBytes& Raw(std::initializer_list<uint8_t> bytes);

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_ROWS_H_
