#include "files/row_decoder.h"

#include <algorithm>
#include <cstring>

#include "files/file_io.h"

namespace omba {
namespace {

void Refill(StreamBuffer& s, FileHandle file) {
  const bool window_was_full = s.supplied_end == kWindowEnd;
  std::memcpy(s.bytes, s.bytes + kRefillThreshold, kCarrySize);
  const int32_t got = CheckedRead(file, s.bytes + kCarrySize, kWindowSize);
  // After a short window the file has nothing more where this one continues.
  s.supplied_end = window_was_full ? kCarrySize + got
                                   : std::max(0, s.supplied_end - kRefillThreshold);
  s.ReadPosition -= kRefillThreshold;
  s.WindowStart += kRefillThreshold;
}

// Runs are stored in whole groups of slots and literals copied in whole
// groups of bytes when the row (and, for literals, the StreamBuffer) has room
// for the last group: the slots past an item's end are overwritten by the
// items that follow, and on a malformed row the slots are of no further use.
// Fixed-size groups let the compiler turn each group into a few vector stores.
constexpr int kRunGroup = 16;
constexpr int kLiteralGroup = 16;

constexpr int RoundUp(int n, int group) { return (n + group - 1) / group * group; }

// The first stream sets whole slots; the second puts its bytes into bits 8-15.
struct LowStream {
  static uint32_t Put(uint32_t /*slot*/, uint8_t v) { return v; }
};

struct HighStream {
  static uint32_t Put(uint32_t slot, uint8_t v) {
    return (slot & 0xFFFF00FFu) | (uint32_t{v} << 8);
  }
};

template <typename Stream, int kGroup>
void FillGroups(uint32_t* __restrict dst, int n, uint8_t v) {
  for (int i = 0; i < n; i += kGroup) {
    for (int j = 0; j < kGroup; ++j) dst[i + j] = Stream::Put(dst[i + j], v);
  }
}

template <typename Stream, int kGroup>
void CopyGroups(uint32_t* __restrict dst, const uint8_t* __restrict src, int n) {
  for (int i = 0; i < n; i += kGroup) {
    for (int j = 0; j < kGroup; ++j) dst[i + j] = Stream::Put(dst[i + j], src[i + j]);
  }
}

// `room` is the number of slots from dst to slot ncols.
template <typename Stream>
void StoreRun(uint32_t* dst, int count, uint8_t v, int room) {
  if (RoundUp(count, kRunGroup) <= room) {
    FillGroups<Stream, kRunGroup>(dst, count, v);
  } else {
    FillGroups<Stream, 1>(dst, count, v);
  }
}

template <typename Stream>
void StoreLiteral(uint32_t* dst, const uint8_t* src, int length, int room, int readable) {
  const int groups = RoundUp(length, kLiteralGroup);
  if (groups <= room && groups <= readable) {
    CopyGroups<Stream, kLiteralGroup>(dst, src, length);
  } else {
    CopyGroups<Stream, 1>(dst, src, length);
  }
}

template <typename Stream>
bool DecodeStream(StreamBuffer& s, FileHandle file, int32_t ncols, uint32_t* slots) {
  int32_t k = 0;
  while (k < ncols) {
    if (s.ReadPosition >= kRefillThreshold) Refill(s, file);
    const int32_t p = s.ReadPosition;
    if (p + 2 > s.supplied_end) return false;
    const uint8_t count = s.bytes[p];
    const uint8_t second = s.bytes[p + 1];
    if (count != 0) {
      if (count > ncols - k) return false;
      StoreRun<Stream>(slots + k + 1, count, second, ncols - k);
      s.ReadPosition = p + 2;
      k += count;
    } else {
      if (second == 0 || second > ncols - k || p + 2 + second > s.supplied_end) return false;
      StoreLiteral<Stream>(slots + k + 1, s.bytes + p + 2, second, ncols - k,
                           kStreamBufferSize - (p + 2));
      s.ReadPosition = p + 2 + second;
      k += second;
    }
  }
  return true;
}

}  // namespace

void NoteWindowRead(StreamBuffer& stream, int32_t at, int32_t got) {
  stream.supplied_end = at + got;
}

bool DecodeRow(StreamBuffer& stream, FileHandle file, int32_t ncols, bool sixteen_bit,
               uint32_t* slots) {
  if (!DecodeStream<LowStream>(stream, file, ncols, slots)) return false;
  return !sixteen_bit || DecodeStream<HighStream>(stream, file, ncols, slots);
}

}  // namespace omba
