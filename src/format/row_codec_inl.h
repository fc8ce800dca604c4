// The item walk and the sinks, inline so that each sink's stores are
// compiled into the walk. Included by row_codec.h only.
#ifndef OMBALIB_FORMAT_ROW_CODEC_INL_H_
#define OMBALIB_FORMAT_ROW_CODEC_INL_H_

#include <algorithm>
#include <cstring>

namespace omba {
namespace codec_detail {

// Runs are stored in whole groups of slots and literals copied in whole
// groups of bytes when the row (and, for literals, the StreamBuffer) has room
// for the last group: the slots past an item's end are overwritten by the
// items that follow, and on a malformed row the slots are of no further use.
// Fixed-size groups let the compiler turn each group into a few vector stores.
inline constexpr int kGroup = 16;

constexpr int32_t RoundUp(int32_t n) { return (n + kGroup - 1) / kGroup * kGroup; }

// The first stream sets whole slots; the second puts its bytes into bits 8-15.
template <int kStream>
inline uint32_t PutSlot(uint32_t slot, uint8_t v) {
  if constexpr (kStream == 0) {
    return v;
  } else {
    return (slot & 0xFFFF00FFu) | (uint32_t{v} << 8);
  }
}

template <int kStream, int kStep>
inline void FillSlots(uint32_t* __restrict dst, int32_t n, uint8_t v) {
  for (int32_t i = 0; i < n; i += kStep) {
    for (int j = 0; j < kStep; ++j) dst[i + j] = PutSlot<kStream>(dst[i + j], v);
  }
}

template <int kStream, int kStep>
inline void CopySlots(uint32_t* __restrict dst, const uint8_t* __restrict src, int32_t n) {
  for (int32_t i = 0; i < n; i += kStep) {
    for (int j = 0; j < kStep; ++j) dst[i + j] = PutSlot<kStream>(dst[i + j], src[i + j]);
  }
}

// Returns false, consuming nothing more, for a malformed stream.
template <int kStream, typename Sink>
inline RowResult WalkStream(StreamBuffer& s, WindowSource& source, int32_t ncols, Sink& sink) {
  int32_t k = 0;
  while (k < ncols) {
    if (s.ReadPosition >= kRefillThreshold && !s.Refill(source)) return RowResult::kReadFailed;
    const int32_t p = s.ReadPosition;
    if (p + 2 > s.supplied_end) return RowResult::kMalformed;
    const uint8_t count = s.bytes[p];
    const uint8_t second = s.bytes[p + 1];
    if (count != 0) {
      if (count > ncols - k) return RowResult::kMalformed;
      sink.template Run<kStream>(k, count, second);
      s.ReadPosition = p + 2;
      k += count;
    } else {
      if (second == 0 || second > ncols - k || p + 2 + second > s.supplied_end) {
        return RowResult::kMalformed;
      }
      sink.template Literal<kStream>(k, second, s.bytes + p + 2, kStreamBufferSize - (p + 2));
      s.ReadPosition = p + 2 + second;
      k += second;
    }
  }
  return RowResult::kDecoded;
}

// The output cell of stream kStream at place j: its byte of the cell.
template <int kStream>
inline uint8_t* CellByte(uint8_t* out, int shift, int32_t j) {
  return out + (j << shift) + kStream;
}

}  // namespace codec_detail

template <typename Sink>
RowResult DecodeRow(StreamBuffer& stream, WindowSource& source, int32_t ncols, bool sixteen_bit,
                    Sink& sink) {
  RowResult result = codec_detail::WalkStream<0>(stream, source, ncols, sink);
  if (result == RowResult::kDecoded && sixteen_bit) {
    result = codec_detail::WalkStream<1>(stream, source, ncols, sink);
  }
  if constexpr (requires { sink.Done(); }) {
    if (result == RowResult::kDecoded) sink.Done();
  }
  return result;
}

template <int kStream>
void SlotSink::Run(int32_t first, int32_t count, uint8_t value) {
  using namespace codec_detail;
  uint32_t* dst = slots_ + first + 1;
  if (RoundUp(count) <= ncols_ - first) {
    FillSlots<kStream, kGroup>(dst, count, value);
  } else {
    FillSlots<kStream, 1>(dst, count, value);
  }
}

template <int kStream>
void SlotSink::Literal(int32_t first, int32_t count, const uint8_t* values, int32_t readable) {
  using namespace codec_detail;
  uint32_t* dst = slots_ + first + 1;
  const int32_t groups = RoundUp(count);
  if (groups <= ncols_ - first && groups <= readable) {
    CopySlots<kStream, kGroup>(dst, values, count);
  } else {
    CopySlots<kStream, 1>(dst, values, count);
  }
}

template <int kStream>
void RangeSink::Run(int32_t first, int32_t count, uint8_t value) {
  const int32_t from = std::max(first, first_);
  const int32_t to = std::min(first + count, end_);
  if (from >= to) return;
  std::memset(Plane(kStream) + (from - first_), value, static_cast<size_t>(to - from));
}

template <int kStream>
void RangeSink::Literal(int32_t first, int32_t count, const uint8_t* values, int32_t /*readable*/) {
  const int32_t from = std::max(first, first_);
  const int32_t to = std::min(first + count, end_);
  if (from >= to) return;
  std::memcpy(Plane(kStream) + (from - first_), values + (from - first),
              static_cast<size_t>(to - from));
}

template <int kStream>
void SelectionSink::Run(int32_t first, int32_t count, uint8_t value) {
  int32_t& j = Next<kStream>();
  const int32_t end = first + count;
  for (; j < count_ && columns_[j] < end; ++j) {
    *codec_detail::CellByte<kStream>(out_, shift_, j) = value;
  }
}

template <int kStream>
void SelectionSink::Literal(int32_t first, int32_t count, const uint8_t* values,
                            int32_t /*readable*/) {
  int32_t& j = Next<kStream>();
  const int32_t end = first + count;
  for (; j < count_ && columns_[j] < end; ++j) {
    *codec_detail::CellByte<kStream>(out_, shift_, j) = values[columns_[j] - first];
  }
}

}  // namespace omba

#endif  // OMBALIB_FORMAT_ROW_CODEC_INL_H_
