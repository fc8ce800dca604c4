// Rows are stored run-length encoded: a RunItem is a count byte n (1..255)
// and a value byte; a LiteralItem is a zero byte, a length byte m (1..255) and
// m value bytes. An 8-bit row is one stream of ncols values; a 16-bit row is
// the stream of low bytes followed by the stream of high bytes.
//
// Decoding runs in place in the StreamBuffer: a 256-byte carry area holding
// the end of the previous window, the 4096-byte window read from the file,
// and 2 spare bytes. Items begin below offset 4096 and are at most 257 bytes
// long, so one test per item keeps the whole item in memory. Nothing is
// decoded from bytes the file did not supply.
#ifndef OMBALIB_FILES_ROW_DECODER_H_
#define OMBALIB_FILES_ROW_DECODER_H_

#include <cstdint>

#include "files/env.h"

namespace omba {

inline constexpr int32_t kStreamBufferSize = 4354;
inline constexpr int32_t kCarrySize = 256;
inline constexpr int32_t kWindowSize = 4096;
inline constexpr int32_t kWindowEnd = kCarrySize + kWindowSize;  // 4352
inline constexpr int32_t kRefillThreshold = 4096;

struct StreamBuffer {
  uint8_t bytes[kStreamBufferSize];
  int32_t ReadPosition = 0;  // buffer offset of the next encoded byte
  int64_t WindowStart = 0;   // file offset of buffer offset 256
  int32_t supplied_end = 0;  // one past the last buffer byte the file supplied
};

// Fills the window from the file's current position (a reposition or the
// first read); `got` bytes arrived at buffer offset `at`.
void NoteWindowRead(StreamBuffer& stream, int32_t at, int32_t got);

// Decodes one row into slots 1..ncols (slot k holds column FirstColumn+k-1,
// zero-extended). REQUIRES: ReadPosition on the first byte of a row; slots has
// ncols + 2 entries. False for a malformed row: a stream that does not end
// exactly at column ncols, a zero-length literal, or one that runs past the
// bytes the file supplied. Raises IoError when a refill read fails.
bool DecodeRow(StreamBuffer& stream, FileHandle file, int32_t ncols, bool sixteen_bit,
               uint32_t* slots);

}  // namespace omba

#endif  // OMBALIB_FILES_ROW_DECODER_H_
