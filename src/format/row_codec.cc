#include "format/row_codec.h"

#include <algorithm>
#include <cstring>

namespace omba {

RangeSink::RangeSink(int32_t first, int32_t count, bool sixteen_bit, uint8_t* out,
                     bool out_has_slack) {
  cells_.first_ = first;
  cells_.end_ = first + count;
  cells_.grouped_low_ = sixteen_bit || out_has_slack;
  cells_.out_ = out;
  cells_.low_ = out;
  // The plane's slack also covers the grouped interleave reading past an
  // item's end.
  cells_.high_ = nullptr;
  sixteen_bit_ = sixteen_bit;
  if (sixteen_bit) {
    const size_t plane = static_cast<size_t>(count) + kRangeSlack;
    low_plane_ = std::make_unique<uint8_t[]>(2 * plane);
    cells_.low_ = low_plane_.get();
    cells_.high_ = cells_.low_ + plane;
  }
}

void RangeSink::Finish() {
  if (sixteen_bit_) {
    InterleavePlanes(cells_.low_, cells_.high_, cells_.end_ - cells_.first_, cells_.out_);
  }
}

std::vector<int32_t> SelectionTable(const std::vector<int32_t>& columns, int32_t ncols) {
  std::vector<int32_t> first_at(static_cast<size_t>(ncols) + 1);
  size_t j = 0;
  for (int32_t c = 0; c <= ncols; ++c) {
    while (j < columns.size() && columns[j] < c) ++j;
    first_at[static_cast<size_t>(c)] = static_cast<int32_t>(j);
  }
  return first_at;
}

void InterleavePlanes(const uint8_t* low, const uint8_t* high, int32_t n, uint8_t* out) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(lo, hi));
  }
#endif
  for (; i < n; ++i) {
    out[2 * i] = low[i];
    out[2 * i + 1] = high[i];
  }
}

bool StreamBuffer::Fill(ChunkSource& source, int64_t start, int32_t skip) {
  ChunkStart = start;
  int32_t got = 0;
  const bool read = source.ReadAt(start + skip, bytes + kCarrySize + skip, kChunkSize - skip, &got);
  supplied_end = kCarrySize + skip + (read ? got : 0);
  return read;
}

bool StreamBuffer::Refill(ChunkSource& source) {
  const bool chunk_was_full = supplied_end == kChunkEnd;
  std::memcpy(bytes, bytes + kRefillThreshold, kCarrySize);
  ReadPosition -= kRefillThreshold;
  ChunkStart += kRefillThreshold;
  int32_t got = 0;
  // The read is made even after a short chunk, and can fail as any other;
  // but what it brings then is not counted: the file's bytes ended with that
  // chunk, and a later read would not continue them.
  if (!source.ReadAt(ChunkStart, bytes + kCarrySize, kChunkSize, &got)) return false;
  supplied_end = chunk_was_full ? kCarrySize + got : std::max(0, supplied_end - kRefillThreshold);
  return true;
}

}  // namespace omba
