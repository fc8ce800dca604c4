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

// The kRunGroupBytes bytes at p, the first in the low byte. Written out
// byte by byte, which compilers turn into one load on a little-endian host.
inline uint64_t LoadGroup(const uint8_t* p) {
  static_assert(kRunGroupBytes == 8);
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
         uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 | uint64_t{p[7]} << 56;
}

inline constexpr uint64_t kCountBytes = 0x00FF00FF00FF00FFull;
inline constexpr uint64_t kLaneCarry = 0x0100010001000100ull;

// True when every item's first byte is non-zero: count + 255 carries into
// bit 8 of its 16-bit lane exactly when the count is at least 1.
inline bool AllRuns(uint64_t w) {
  return (((w & kCountBytes) + kCountBytes) & kLaneCarry) == kLaneCarry;
}

// The sum of the counts: at most 4 * 255, so the lanes add up without carry.
inline int32_t CountSum(uint64_t w) {
  return static_cast<int32_t>(((w & kCountBytes) * 0x0001000100010001ull) >> 48);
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
// told to no one. The position and the supplied end are kept in locals and
// written back only around a refill and at the end: the sinks store through
// byte pointers, which could alias the StreamBuffer's fields and would
// otherwise make the compiler reload them after every store.
template <int kStream, bool kGroups, typename Sink>
inline RowResult WalkItems(StreamBuffer& s, ChunkSource& source, int32_t ncols, int32_t stop,
                           WalkState& state, Sink& sink) {
  const uint8_t* const bytes = s.bytes;
  int32_t p = s.ReadPosition;
  int32_t end = s.supplied_end;
  int32_t k = state.k;
  // A group starting at or below group_last lies in supplied bytes and its
  // items begin below the refill threshold.
  int32_t group_last = std::min(end, kRefillThreshold) - kRunGroupBytes;
  // Where a stream mixes runs and literals most groups fail, and trying them
  // costs more than the few that succeed save: once failures outnumber
  // successes by kGroupCredit the rest of the stream goes item by item.
  int32_t group_credit = state.group_credit;
  RowResult result = RowResult::kDecoded;
  while (k < stop) {
    if (p >= kRefillThreshold) {
      s.ReadPosition = p;
      if (!s.Refill(source)) return RowResult::kReadFailed;
      p = s.ReadPosition;
      end = s.supplied_end;
      group_last = std::min(end, kRefillThreshold) - kRunGroupBytes;
    }
    if constexpr (kGroups) {
      if (group_credit > 0 && p <= group_last) {
        const uint64_t w = LoadGroup(bytes + p);
        const int32_t sum = CountSum(w);
        if (AllRuns(w) && sum <= stop - k) {
          k += sum;
          p += kRunGroupBytes;
          ++group_credit;
          continue;
        }
        --group_credit;
      }
    }
    if (p + 2 > end) {
      result = RowResult::kMalformed;
      break;
    }
    const uint8_t count = bytes[p];
    const uint8_t second = bytes[p + 1];
    if (count != 0) {
      if (count > ncols - k) {
        result = RowResult::kMalformed;
        break;
      }
      sink.template Run<kStream>(k, count, second);
      p += 2;
      k += count;
    } else {
      if (second == 0 || second > ncols - k || p + 2 + second > end) {
        result = RowResult::kMalformed;
        break;
      }
      sink.template Literal<kStream>(k, second, bytes + p + 2, kStreamBufferSize - (p + 2));
      p += 2 + second;
      k += second;
    }
  }
  s.ReadPosition = p;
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
inline void FillPicked(uint8_t* __restrict dst, int32_t n, uint8_t v) {
  std::memset(dst, v, 16);
  for (int32_t i = 16; i < n; i += 16) std::memset(dst + i, v, 16);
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
