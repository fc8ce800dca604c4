// Rows are stored run-length encoded: a run item is a count byte n (1..255)
// and a value byte; a literal item is a zero byte, a length byte m (1..255)
// and m value bytes. An 8-bit row is one stream of ncols values; a 16-bit row
// is the stream of low bytes followed by the stream of high bytes.
//
// Decoding runs in place in the StreamBuffer: a 256-byte carry area holding
// the end of the previous chunk, the 4096-byte chunk read from the file,
// and 2 spare bytes. Items begin below offset 4096 and are at most 257 bytes
// long, so one test per item keeps the whole item in memory. Nothing is
// decoded from bytes the file did not supply.
//
// The walk over a row's items is one template; what is kept of each item is
// the sink's business: every column as a 32-bit slot, a range of columns as
// output cells, selected columns only, or nothing. Every item is read and
// checked whatever the sink keeps, so a row fails the same way for all.
#ifndef OMBALIB_FORMAT_ROW_CODEC_H_
#define OMBALIB_FORMAT_ROW_CODEC_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace omba {

inline constexpr int32_t kCarrySize = 256;
inline constexpr int32_t kChunkSize = 4096;
inline constexpr int32_t kSpareSize = 2;
inline constexpr int32_t kChunkEnd = kCarrySize + kChunkSize;         // 4352
inline constexpr int32_t kStreamBufferSize = kChunkEnd + kSpareSize;  // 4354
inline constexpr int32_t kLongestItem = 2 + 255;                      // a literal of 255
// An item beginning below the threshold ends inside the chunk.
inline constexpr int32_t kRefillThreshold = kChunkEnd - kLongestItem + 1;  // 4096
static_assert(kRefillThreshold == kChunkSize);

// Where the chunk reads go: fills dst with up to n bytes of the file at
// `offset`; *got < n only at the end of the file. False when the read failed
// (the reader keeps the reason).
class ChunkSource {
 public:
  virtual bool ReadAt(int64_t offset, uint8_t* dst, int32_t n, int32_t* got) = 0;

 protected:
  ~ChunkSource() = default;
};

// Aligned to 128 bytes so that the reader's copies into the chunk keep one
// alignment (see RasterReader::ReadAhead).
struct alignas(128) StreamBuffer {
  uint8_t bytes[kStreamBufferSize];
  int32_t ReadPosition = 0;  // buffer offset of the next encoded byte
  int64_t ChunkStart = 0;    // file offset of buffer offset 256
  int32_t supplied_end = 0;  // one past the last buffer byte the file supplied

  // Reads the chunk that starts at file offset `start` (the file byte at
  // buffer offset 256 + `skip` is the first read: the first chunk skips the
  // header). False when the read failed.
  bool Fill(ChunkSource& source, int64_t start, int32_t skip = 0);
  // Moves the last 256 chunk bytes to the carry area and reads the chunk
  // that follows. After a short chunk the file has nothing more there: the
  // bytes read then are not supplied ones. False when the read failed.
  bool Refill(ChunkSource& source);
  // The file offset of the next encoded byte.
  int64_t Position() const { return ChunkStart + (ReadPosition - kCarrySize); }
};

enum class RowResult {
  kDecoded,
  kMalformed,   // a stream not ending exactly at column ncols, a zero-length
                // literal, or items past the bytes the file supplied
  kReadFailed,  // a refill read failed
};

// A sink is told each item of each stream: `first` is the item's first
// column counted from 0, [first, first + count) lies inside the row.
//   template <int kStream> void Run(int32_t first, int32_t count, uint8_t value);
//   template <int kStream>
//   void Literal(int32_t first, int32_t count, const uint8_t* values, int32_t readable);
// kStream is 0 for the only stream of an 8-bit row and the low bytes of a
// 16-bit row, 1 for the high bytes. `readable` (>= count) bytes may be read
// from `values`, so a sink may copy in whole groups. A sink that keeps only
// some columns may say which, so that the walk tells it nothing of the items
// wholly before or after them:
//   ColumnSpan KeptColumns() const;

// Columns first..last, counted from 0; empty when first > last.
struct ColumnSpan {
  int32_t first;
  int32_t last;
};

// Walks one row. REQUIRES: ReadPosition on the first byte of a row.
// ReadPosition is left after the last item consumed: on success the first
// byte of the next row.
template <typename Sink>
RowResult DecodeRow(StreamBuffer& stream, ChunkSource& source, int32_t ncols, bool sixteen_bit,
                    Sink& sink);

// The RowBuffer: slots 1..ncols, slot k holding column k - 1 zero-extended;
// the high stream fills bits 8-15 and keeps the rest.
class SlotSink {
 public:
  SlotSink(uint32_t* slots, int32_t ncols) : slots_(slots), ncols_(ncols) {}
  template <int kStream>
  void Run(int32_t first, int32_t count, uint8_t value);
  template <int kStream>
  void Literal(int32_t first, int32_t count, const uint8_t* values, int32_t readable);

 private:
  uint32_t* slots_;
  int32_t ncols_;
};

// Keeps nothing: for reading past rows.
struct SkipSink {
  ColumnSpan KeptColumns() const { return {INT32_MAX, INT32_MAX - 1}; }
  template <int kStream>
  void Run(int32_t, int32_t, uint8_t) {}
  template <int kStream>
  void Literal(int32_t, int32_t, const uint8_t*, int32_t) {}
};

// Output cells as the raw file holds them: one byte per 8-bit cell, two per
// 16-bit cell low byte first.
//
// RangeSink keeps the columns first .. first + count - 1 into out[0 ..). An
// 8-bit row's runs and literals are plain fills and copies into `out`; a
// 16-bit row's are plain fills and copies into a plane per stream, which are
// interleaved into `out` once the row decoded. Planes, and `out` when it has
// kRangeSlack bytes to spare after the row's cells (`out_has_slack`), take
// items in whole groups: an item's overshoot is overwritten by the items
// after it or lands in the slack.
inline constexpr int32_t kRangeSlack = 128;

class RangeSink {
 public:
  RangeSink(int32_t first, int32_t count, bool sixteen_bit, uint8_t* out,
            bool out_has_slack = false);

  // What the walk stores through: everything but the plane's ownership, so
  // that it is copied cheaply and walked as a local (see DecodeRow).
  class Cells {
   public:
    ColumnSpan KeptColumns() const { return {first_, end_ - 1}; }
    // Always inlined: the walk has an instance for each stretch of the row,
    // and left to itself the compiler does not inline these into all of
    // them, which costs a call per item of a whole-row copy.
    template <int kStream>
    [[gnu::always_inline]] void Run(int32_t first, int32_t count, uint8_t value);
    template <int kStream>
    [[gnu::always_inline]] void Literal(int32_t first, int32_t count, const uint8_t* values,
                                        int32_t readable);

   private:
    friend class RangeSink;
    // Where stream kStream's bytes go, and whether there is slack to store
    // them in whole groups (the high plane always has it).
    template <int kStream>
    uint8_t* Plane() const {
      return kStream == 0 ? low_ : high_;
    }
    template <int kStream>
    bool Grouped() const {
      return kStream == 1 || grouped_low_;
    }

    int32_t first_, end_;
    bool grouped_low_;  // the low bytes' destination has kRangeSlack bytes to spare
    uint8_t* out_;
    uint8_t* low_;   // `out` for an 8-bit row, the plane for a 16-bit one
    uint8_t* high_;  // the high bytes' plane of a 16-bit row
  };
  Cells& cells() { return cells_; }
  // Interleaves a 16-bit row's planes into `out` once it decoded.
  void Finish();
  // Makes the rows that follow go to `out`, which has the slack the first
  // one had.
  void Retarget(uint8_t* out) {
    cells_.out_ = out;
    if (!sixteen_bit_) cells_.low_ = out;
  }

  template <int kStream>
  void Run(int32_t first, int32_t count, uint8_t value) {
    cells_.Run<kStream>(first, count, value);
  }
  template <int kStream>
  void Literal(int32_t first, int32_t count, const uint8_t* values, int32_t readable) {
    cells_.Literal<kStream>(first, count, values, readable);
  }

 private:
  Cells cells_;
  bool sixteen_bit_;
  std::unique_ptr<uint8_t[]> low_plane_;  // and the high plane after it
};

// The row sampler's sink of selected columns: for every output cell j the
// column columns[j] (counted from 0), each stream's bytes into a plane of
// their own (plane j holding output cell j's byte).
// Which output cells an item covers comes from a table by column, so the
// walk carries no position of its own from item to item: a run is one store
// of sixteen bytes for up to sixteen cells. For a 16-bit row the caller
// interleaves the planes (InterleavePlanes) once it decoded.
// REQUIRES: count >= 1 columns, non-decreasing, each in 0..ncols-1; first_at[c] (c in
// 0..ncols) the first output cell whose column is c or more
// (SelectionTable); each plane holds count + kSelectionPad bytes; for an
// 8-bit row `high` may be nullptr.
inline constexpr int32_t kSelectionPad = 16;

class PlaneSelectionSink {
 public:
  PlaneSelectionSink(const int32_t* columns, int32_t count, const int32_t* first_at, uint8_t* low,
                     uint8_t* high)
      : columns_(columns),
        span_{columns[0], columns[count - 1]},
        first_at_(first_at),
        planes_{low, high} {}
  ColumnSpan KeptColumns() const { return {span_[0], span_[1]}; }
  template <int kStream>
  void Run(int32_t first, int32_t count, uint8_t value);
  template <int kStream>
  void Literal(int32_t first, int32_t count, const uint8_t* values, int32_t readable);

 private:
  const int32_t* columns_;
  int32_t span_[2];  // the first and the last column kept
  const int32_t* first_at_;
  uint8_t* planes_[2];
};

// The table PlaneSelectionSink needs for `columns` of a row of `ncols`.
std::vector<int32_t> SelectionTable(const std::vector<int32_t>& columns, int32_t ncols);

// out[2j], out[2j + 1] = low[j], high[j] for j < n.
void InterleavePlanes(const uint8_t* low, const uint8_t* high, int32_t n, uint8_t* out);

}  // namespace omba

#include "format/row_codec_inl.h"

#endif  // OMBALIB_FORMAT_ROW_CODEC_H_
