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

// The first stream sets whole slots; the second puts its bytes into bits 8-15.
struct LowStream {
  static void Fill(uint32_t* dst, int n, uint8_t v) { std::fill_n(dst, n, uint32_t{v}); }
  static void Copy(uint32_t* dst, const uint8_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
  }
};

struct HighStream {
  static uint32_t Put(uint32_t slot, uint8_t v) {
    return (slot & 0xFFFF00FFu) | (uint32_t{v} << 8);
  }
  static void Fill(uint32_t* dst, int n, uint8_t v) {
    for (int i = 0; i < n; ++i) dst[i] = Put(dst[i], v);
  }
  static void Copy(uint32_t* dst, const uint8_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = Put(dst[i], src[i]);
  }
};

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
      Stream::Fill(slots + k + 1, count, second);
      s.ReadPosition = p + 2;
      k += count;
    } else {
      if (second == 0 || second > ncols - k || p + 2 + second > s.supplied_end) return false;
      Stream::Copy(slots + k + 1, s.bytes + p + 2, second);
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
