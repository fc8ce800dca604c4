// omba_writer: the row encoder and RowBytes.
#include "writer_rows.h"

#include <algorithm>
#include <string>

#include "writer_internal.h"

namespace omba::writer {

using detail::Fail;

namespace {

std::size_t RunLength(const uint8_t* values, std::size_t left) {
  const std::size_t cap = std::min(left, kMaxItemValues);
  std::size_t n = 1;
  while (n < cap && values[n] == values[0]) ++n;
  return n;
}

uint8_t* PutRun(uint8_t* out, std::size_t count, uint8_t value) {
  *out++ = static_cast<uint8_t>(count);
  *out++ = value;
  return out;
}

// A literal of one value is written as a run of one: two bytes, not three.
uint8_t* PutLiteral(uint8_t* out, const uint8_t* values, std::size_t count) {
  if (count == 1) return PutRun(out, 1, values[0]);
  *out++ = 0;
  *out++ = static_cast<uint8_t>(count);
  return std::copy(values, values + count, out);
}

// Where no literal is open a run of two already pays (two bytes, not four).
// Breaking an open literal costs a run item and a new literal header for the
// data after it: four bytes, so a run must replace four values there, or
// three at the end of the stream, where no new header follows. This keeps
// the code no longer than one plain literal per 255 values, and every item
// costs at most two bytes per value, bounding the output at 2 * n.
std::size_t ShortestRun(std::size_t open_literal, bool ends_stream) {
  if (open_literal == 0) return 2;
  return ends_stream ? 3 : 4;
}

uint8_t* EncodeInto(const uint8_t* values, std::size_t n, uint8_t* out) {
  std::size_t literal_start = 0;
  std::size_t literal_count = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = RunLength(values + i, n - i);
    if (run >= ShortestRun(literal_count, i + run == n)) {
      if (literal_count > 0) out = PutLiteral(out, values + literal_start, literal_count);
      literal_count = 0;
      out = PutRun(out, run, values[i]);
    } else {
      if (literal_count == 0) literal_start = i;
      literal_count += run;
      if (literal_count >= kMaxItemValues) {
        out = PutLiteral(out, values + literal_start, kMaxItemValues);
        literal_start += kMaxItemValues;
        literal_count -= kMaxItemValues;
      }
    }
    i += run;
  }
  if (literal_count > 0) out = PutLiteral(out, values + literal_start, literal_count);
  return out;
}

void SplitBytes(std::span<const uint16_t> cells, Bytes& low, Bytes& high) {
  low.resize(cells.size());
  high.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    low[i] = static_cast<uint8_t>(cells[i]);
    high[i] = static_cast<uint8_t>(cells[i] >> 8);
  }
}

}  // namespace

void AppendStream(std::span<const uint8_t> values, Bytes& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * values.size());
  const uint8_t* end = EncodeInto(values.data(), values.size(), out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

Bytes EncodeStream(std::span<const uint8_t> values) {
  Bytes out;
  AppendStream(values, out);
  return out;
}

void AppendRow(std::span<const uint16_t> cells, unsigned cell_bits, Bytes& out) {
  detail::Require(detail::AppendCells(cells, cell_bits, out));
}

Bytes EncodeRow(std::span<const uint16_t> cells, unsigned cell_bits) {
  Bytes out;
  AppendRow(cells, cell_bits, out);
  return out;
}

RowBytes& RowBytes::Run(unsigned count, uint8_t value) {
  if (count > kMaxItemValues)
    Fail("a run count of " + std::to_string(count) + " does not fit its byte");
  bytes_.push_back(static_cast<uint8_t>(count));
  bytes_.push_back(value);
  return *this;
}

RowBytes& RowBytes::Literal(std::span<const uint8_t> values) {
  if (values.size() > kMaxItemValues)
    Fail("a literal of " + std::to_string(values.size()) + " values does not fit its length byte");
  bytes_.push_back(0);
  bytes_.push_back(static_cast<uint8_t>(values.size()));
  return Raw(values);
}

RowBytes& RowBytes::Literal(std::initializer_list<uint8_t> values) {
  return Literal(std::span<const uint8_t>(values.begin(), values.size()));
}

RowBytes& RowBytes::Raw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

RowBytes& RowBytes::Raw(std::initializer_list<uint8_t> bytes) {
  return Raw(std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

namespace detail {

Status AppendCells(std::span<const uint16_t> cells, unsigned cell_bits, Bytes& out) {
  if (Status s = CheckCellBits(cell_bits); !s.ok()) return s;
  Bytes low, high;
  if (cell_bits == 8) {
    if (Status s = NarrowCells(cells, low); !s.ok()) return s;
    AppendStream(low, out);
    return Status::Ok();
  }
  SplitBytes(cells, low, high);
  AppendStream(low, out);
  AppendStream(high, out);
  return Status::Ok();
}

}  // namespace detail

}  // namespace omba::writer
