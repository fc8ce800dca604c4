// The item walk and the sinks, inline so that each sink's stores are
// compiled into the walk. Included by row_codec.h only.
#ifndef OMBALIB_FORMAT_ROW_CODEC_INL_H_
#define OMBALIB_FORMAT_ROW_CODEC_INL_H_

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Before and after the columns a sink keeps, the walk has only to check the
// items, and runs come there in long stretches in most rows (a class map's
// are nearly all runs). So it checks kRunGroup items at once: when their
// count bytes are all non-zero they are all runs, and when the counts add up
// to no more than the columns left each of them is a valid one, since every
// run then ends inside the row. Anything else (a literal among them, a count
// running past the row or into the kept columns, the chunk's end or the
// supplied end near) is left to the item-by-item step, which finds a
// malformed item where the item walk alone would and refills at the same
// place.
inline constexpr int32_t kRunGroup = 4;
inline constexpr int32_t kRunGroupBytes = 2 * kRunGroup;
inline constexpr int32_t kGroupCredit = 8;

// A group is read as two 32-bit words, the first item in the low byte of
// the first: the tests below are then a few 32-bit operations on any host,
// where 64-bit ones cost a 32-bit build several instructions each. Written
// out byte by byte, which compilers turn into one load on a little-endian
// host.
static_assert(kRunGroupBytes == 8);
inline uint32_t LoadWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline constexpr uint32_t kCountBytes = 0x00FF00FFu;
inline constexpr uint32_t kLaneCarry = 0x01000100u;

// True when every item's first byte is non-zero: count + 255 carries into
// bit 8 of its 16-bit lane exactly when the count is at least 1.
inline bool AllRuns(uint32_t lo, uint32_t hi) {
  return (((lo & kCountBytes) + kCountBytes) & ((hi & kCountBytes) + kCountBytes) & kLaneCarry) ==
         kLaneCarry;
}

// The sum of the four counts: each pair of lanes adds up to at most 510, so
// no lane carries into the next.
inline int32_t CountSum(uint32_t lo, uint32_t hi) {
  const uint32_t pairs = (lo & kCountBytes) + (hi & kCountBytes);
  return static_cast<int32_t>((pairs + (pairs >> 16)) & 0xFFFFu);
}

// A sink may keep only the columns first..last of a row (KeptColumns()):
// before and after them the walk need not tell it of any item, and checks
// whole groups of runs at once there.
template <typename Sink>
concept KeepsSomeColumns = requires(const Sink& sink) {
  { sink.KeptColumns() } -> std::same_as<ColumnSpan>;
};

// Where a stream stands between stretches of its walk.
struct WalkState {
  int32_t k = 0;  // the next item's first column
  int32_t group_credit = kGroupCredit;
};

// Walks the items of one stream from column state.k up to column `stop`
// (an item may end past it), each checked and told to the sink; with
// kGroups it first tries whole groups of runs that end at or before `stop`,
// told to no one. The position and the limits are kept in locals and
// written back only around a refill and at the end: the sinks store through
// byte pointers, which could alias the StreamBuffer's fields and would
// otherwise make the compiler reload them after every store.
//
// The position is a pointer, and one comparison with `fast_end` (the lower
// of the refill threshold and the last place an item's two bytes fit in the
// supplied bytes) stands for both tests an item needs before it is read: so
// few values are live in the loop that a 32-bit build keeps them all in
// registers, where a spilled position would put a store and a reload on
// the path from each item to the next.
template <int kStream, bool kGroups, typename Sink>
inline RowResult WalkItems(StreamBuffer& s, ChunkSource& source, int32_t ncols, int32_t stop,
                           WalkState& state, Sink& sink) {
  const uint8_t* const bytes = s.bytes;
  const uint8_t* p = bytes + s.ReadPosition;
  const uint8_t* end = bytes + s.supplied_end;
  // An item at or past fast_end needs a refill first, or has not both of
  // its first two bytes supplied. A group starting before group_end lies in
  // supplied bytes and its items begin below the refill threshold.
  const uint8_t* fast_end;
  const uint8_t* group_end;
  auto set_limits = [&] {
    const int32_t supplied = s.supplied_end;
    fast_end = bytes + std::max(0, std::min(supplied - 1, kRefillThreshold));
    group_end = bytes + std::max(0, std::min(supplied, kRefillThreshold) - (kRunGroupBytes - 1));
  };
  set_limits();
  int32_t k = state.k;
  // Where a stream mixes runs and literals most groups fail, and trying them
  // costs more than the few that succeed save: once failures outnumber
  // successes by kGroupCredit the rest of the stream goes item by item.
  int32_t group_credit = state.group_credit;
  RowResult result = RowResult::kDecoded;
  while (k < stop) {
    if (p >= fast_end) [[unlikely]] {
      if (p >= bytes + kRefillThreshold) {
        s.ReadPosition = static_cast<int32_t>(p - bytes);
        if (!s.Refill(source)) return RowResult::kReadFailed;
        p = bytes + s.ReadPosition;
        end = bytes + s.supplied_end;
        set_limits();
      }
      if (p + 2 > end) {
        result = RowResult::kMalformed;
        break;
      }
    }
    if constexpr (kGroups) {
      if (group_credit > 0 && p < group_end) {
        const uint32_t lo = LoadWord(p);
        const uint32_t hi = LoadWord(p + 4);
        const int32_t sum = CountSum(lo, hi);
        if (AllRuns(lo, hi) && sum <= stop - k) {
          k += sum;
          p += kRunGroupBytes;
          ++group_credit;
          continue;
        }
        --group_credit;
      }
    }
    const uint8_t count = p[0];
    const uint8_t second = p[1];
    if (count != 0) {
      if (count > ncols - k) {
        result = RowResult::kMalformed;
        break;
      }
      sink.template Run<kStream>(k, count, second);
      p += 2;
      k += count;
    } else {
      if (second == 0 || second > ncols - k || second > end - (p + 2)) {
        result = RowResult::kMalformed;
        break;
      }
      sink.template Literal<kStream>(k, second, p + 2,
                                     static_cast<int32_t>(bytes + kStreamBufferSize - (p + 2)));
      p += 2 + second;
      k += second;
    }
  }
  s.ReadPosition = static_cast<int32_t>(p - bytes);
  state.k = k;
  state.group_credit = group_credit;
  return result;
}

// Walks one stream in three stretches: the columns before those the sink
// keeps, the kept ones, and those after. Only the first and the last try
// groups of runs; in the kept columns every item stores something.
template <int kStream, typename Sink>
inline RowResult WalkStream(StreamBuffer& s, ChunkSource& source, int32_t ncols, Sink& sink) {
  WalkState state;
  if constexpr (KeepsSomeColumns<Sink>) {
    const ColumnSpan kept = sink.KeptColumns();
    const int32_t kept_end = std::min(kept.last, ncols - 1) + 1;
    // A sink that keeps every column (a full-size copy) is walked as one.
    if (kept.first <= 0 && kept_end >= ncols) {
      return WalkItems<kStream, false>(s, source, ncols, ncols, state, sink);
    }
    RowResult result =
        WalkItems<kStream, true>(s, source, ncols, std::min(kept.first, ncols), state, sink);
    if (result == RowResult::kDecoded && state.k < kept_end) {
      result = WalkItems<kStream, false>(s, source, ncols, kept_end, state, sink);
    }
    if (result != RowResult::kDecoded || state.k >= ncols) return result;
    return WalkItems<kStream, true>(s, source, ncols, ncols, state, sink);
  } else {
    return WalkItems<kStream, false>(s, source, ncols, ncols, state, sink);
  }
}

// The output cell of stream kStream at place j: its byte of the cell.
template <int kStream>
inline uint8_t* CellByte(uint8_t* out, int shift, int32_t j) {
  return out + (j << shift) + kStream;
}

}  // namespace codec_detail

template <typename Sink>
RowResult DecodeRow(StreamBuffer& stream, ChunkSource& source, int32_t ncols, bool sixteen_bit,
                    Sink& sink) {
  // A sink that can be copied cheaply is walked as a local copy: its
  // position can then stay in a register, where the stores through byte
  // pointers would otherwise make the compiler store and reload it at every
  // item, a chain of memory round trips through the whole row.
  if constexpr (requires { sink.cells(); }) {
    const RowResult result = DecodeRow(stream, source, ncols, sixteen_bit, sink.cells());
    if (result == RowResult::kDecoded) sink.Finish();
    return result;
  } else if constexpr (std::is_trivially_copyable_v<Sink>) {
    Sink local = sink;
    RowResult result = codec_detail::WalkStream<0>(stream, source, ncols, local);
    if (result == RowResult::kDecoded && sixteen_bit) {
      result = codec_detail::WalkStream<1>(stream, source, ncols, local);
    }
    sink = local;
    return result;
  } else {
    const RowResult low = codec_detail::WalkStream<0>(stream, source, ncols, sink);
    if (low != RowResult::kDecoded || !sixteen_bit) return low;
    return codec_detail::WalkStream<1>(stream, source, ncols, sink);
  }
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

namespace codec_detail {

static_assert(kRangeSlack >= kGroup);

// Most runs and literals are short, and a loop whose length varies from item
// to item costs a mispredicted branch per item: the first kShortItem bytes
// are stored at once, whatever the length, and only longer items loop.
inline constexpr int32_t kShortItem = 8 * kGroup;
static_assert(kRangeSlack >= kShortItem);

// n bytes of v from dst on, in whole groups: up to kShortItem - 1 bytes more.
inline void FillBytesGrouped(uint8_t* __restrict dst, int32_t n, uint8_t v) {
#if defined(__SSE2__)
  const __m128i group = _mm_set1_epi8(static_cast<char>(v));
  int32_t i = 0;
  do {
    for (int j = 0; j < kShortItem; j += kGroup) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + j), group);
    }
    i += kShortItem;
  } while (i < n);
#else
  uint8_t group[kShortItem];
  std::memset(group, v, kShortItem);
  for (int32_t i = 0; i < n || i == 0; i += kShortItem) std::memcpy(dst + i, group, kShortItem);
#endif
}

constexpr int32_t RoundUpShort(int32_t n) { return (n + kShortItem - 1) / kShortItem * kShortItem; }

// REQUIRES: RoundUpShort(n) bytes readable at src.
inline void CopyBytesGrouped(uint8_t* __restrict dst, const uint8_t* __restrict src, int32_t n) {
  std::memcpy(dst, src, kShortItem);
  for (int32_t i = kShortItem; i < n; i += kShortItem) std::memcpy(dst + i, src + i, kShortItem);
}

}  // namespace codec_detail

template <int kStream>
inline void RangeSink::Cells::Run(int32_t first, int32_t count, uint8_t value) {
  const int32_t from = std::max(first, first_);
  const int32_t n = std::min(first + count, end_) - from;
  if (n <= 0) return;
  uint8_t* dst = Plane<kStream>() + (from - first_);
  if (Grouped<kStream>()) {
    codec_detail::FillBytesGrouped(dst, n, value);
  } else {
    std::memset(dst, value, static_cast<size_t>(n));
  }
}

template <int kStream>
inline void RangeSink::Cells::Literal(int32_t first, int32_t count, const uint8_t* values,
                                      int32_t readable) {
  const int32_t from = std::max(first, first_);
  const int32_t n = std::min(first + count, end_) - from;
  if (n <= 0) return;
  uint8_t* dst = Plane<kStream>() + (from - first_);
  const uint8_t* src = values + (from - first);
  if (Grouped<kStream>() && codec_detail::RoundUpShort(n) <= readable - (from - first)) {
    codec_detail::CopyBytesGrouped(dst, src, n);
  } else {
    std::memcpy(dst, src, static_cast<size_t>(n));
  }
}

namespace codec_detail {

// Sixteen bytes of v at dst, and n - 16 more when n is larger: the bytes past
// n are stored again by the items they belong to, or land in padding.
// The sixteen bytes are made once and stored as often as needed, so that a
// 32-bit build keeps them in a vector register rather than v in a spilled
// one; made from v times 0x01010101, one multiply and one shuffle where
// spreading a byte takes SSE2 three.
inline void FillPicked(uint8_t* __restrict dst, int32_t n, uint8_t v) {
#if defined(__SSE2__)
  const __m128i group = _mm_set1_epi32(static_cast<int>(v * 0x01010101u));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), group);
  for (int32_t i = 16; i < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), group);
#else
  std::memset(dst, v, 16);
  for (int32_t i = 16; i < n; i += 16) std::memset(dst + i, v, 16);
#endif
}

}  // namespace codec_detail

template <int kStream>
void PlaneSelectionSink::Run(int32_t first, int32_t count, uint8_t value) {
  const int32_t begin = first_at_[first];
  const int32_t end = first_at_[first + count];
  codec_detail::FillPicked(planes_[kStream] + begin, end - begin, value);
}

template <int kStream>
void PlaneSelectionSink::Literal(int32_t first, int32_t count, const uint8_t* values,
                                 int32_t /*readable*/) {
  const int32_t begin = first_at_[first];
  const int32_t end = first_at_[first + count];
  uint8_t* const plane = planes_[kStream];
  const int32_t* const columns = columns_;
  for (int32_t j = begin; j < end; ++j) plane[j] = values[columns[j] - first];
}

}  // namespace omba

#endif  // OMBALIB_FORMAT_ROW_CODEC_INL_H_
