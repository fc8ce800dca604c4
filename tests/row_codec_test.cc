// The row decoder through the raster reader: encoded bytes in, RowBuffer
// slots and ReadPosition out.
#include "format/row_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <span>

#include "hostapi/message_list.h"
#include "hostapi/raster_file.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::Bytes;
using testing::LibraryTest;

// Buffer positions run 256 ahead of offsets within the chunk, because the 256-byte carry area sits
// in front of the chunk's bytes. The rows begin at file offset 128, so with ChunkStart at 0 the
// first one is at 256 + 128 = 384.
constexpr int32_t kFirstRowOffset = 384;  // file offset 128 in the first chunk

// One encoded row and what reading it must give. A case with ok false leaves slots empty and
// advance 0, since a refused row has neither cells nor an end position to compare.
struct DecodeCase {
  const char* what;
  int ncols;
  unsigned bits;
  Bytes row;
  bool ok;
  std::vector<uint32_t> slots;  // 1..ncols, when ok
  // Counts every byte of every item, in both streams for 16-bit cells. It equals the length of row
  // in each case that decodes, so a decoder that stops early or reads on is caught even when the
  // cells are right.
  int32_t advance;              // bytes consumed, when ok
  friend std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.what; }
};

class DecodeTable : public LibraryTest, public ::testing::WithParamInterface<DecodeCase> {};

// Each case becomes a one-row raster on disk and is read back through OpenRaster and ReadNextRow.
// Opening must succeed even for the malformed cases, because the bad row has to show up when it is
// read and not before.
TEST_P(DecodeTable, DecodesOrRefusesTheRow) {
  const DecodeCase& c = GetParam();
  writer::Header h = writer::GridHeader(1, c.ncols, c.bits);
  testing::WriteFile("row.OMB", writer::BuildEncodedRaster(h, {c.row}, false));
  RasterFile raster;
  raster.name.Assign("row.OMB");
  ASSERT_TRUE(OpenRaster(raster));
  const bool ok = ReadNextRow(raster);
  EXPECT_EQ(ok, c.ok);
  // Branches on what the read really did, not on c.ok, so a wrong outcome is reported above and
  // the checks that follow still fit the state the raster is in.
  if (!ok) {
    EXPECT_EQ(ErrorCode, 320);
    EXPECT_EQ(testing::Messages().back(), "Error in reading file " + scratch_.Full("row.OMB"));
    // A failed read has to close the raster itself, which is why this branch returns without
    // calling CloseRaster.
    EXPECT_FALSE(raster.is_open());
    return;
  }
  // Cells sit in slots 1 to ncols, so the expected cell k is compared with slot k + 1.
  for (size_t k = 0; k < c.slots.size(); ++k) EXPECT_EQ(raster.RowBuffer()[k + 1], c.slots[k]) << k;
  // For the "two streams" case the position must be 384 + 8 = 392, the place where a following row
  // would begin.
  EXPECT_EQ(raster.stream().ReadPosition - kFirstRowOffset, c.advance);
  EXPECT_EQ(raster.rows_read(), 1);
  CloseRaster(raster);
}

std::vector<uint32_t> Repeat(size_t n, uint32_t v) { return std::vector<uint32_t>(n, v); }

// A nonzero first byte is a run: that count, then the value, so 05 07 gives five cells of 7. A
// zero byte starts a literal: a length, then that many values. Items go on until ncols cells are
// filled; 600 cells need at least three, here 255 + 255 + 90. With 16 bits a stream of low bytes
// comes first and one of high bytes second: lows 2, 2, 0 and highs 1, 1, 3 make 258, 258 and 768.
// An item that would pass the row's end, a literal of length zero or a file that ends too soon
// makes the row malformed.
INSTANTIATE_TEST_SUITE_P(Rows, DecodeTable,
                         ::testing::Values(DecodeCase{.what = "run of five",
                                                      .ncols = 5,
                                                      .bits = 8,
                                                      .row = {0x05, 0x07},
                                                      .ok = true,
                                                      .slots = Repeat(5, 7),
                                                      .advance = 2},
                                           DecodeCase{.what = "literal of four",
                                                      .ncols = 4,
                                                      .bits = 8,
                                                      .row = {0x00, 0x04, 1, 2, 3, 4},
                                                      .ok = true,
                                                      .slots = {1, 2, 3, 4},
                                                      .advance = 6},
                                           DecodeCase{.what = "run then literal",
                                                      .ncols = 4,
                                                      .bits = 8,
                                                      .row = {0x02, 0x09, 0x00, 0x02, 5, 6},
                                                      .ok = true,
                                                      .slots = {9, 9, 5, 6},
                                                      .advance = 6},
                                           DecodeCase{.what = "three runs of zeros",
                                                      .ncols = 600,
                                                      .bits = 8,
                                                      .row = {0xFF, 0x00, 0xFF, 0x00, 0x5A, 0x00},
                                                      .ok = true,
                                                      .slots = Repeat(600, 0),
                                                      .advance = 6},
                                           DecodeCase{.what = "two streams",
                                                      .ncols = 3,
                                                      .bits = 16,
                                                      .row = {0x02, 0x02, 0x01, 0x00, 0x02, 0x01,
                                                              0x01, 0x03},
                                                      .ok = true,
                                                      .slots = {258, 258, 768},
                                                      .advance = 8},
                                           DecodeCase{.what = "one column, run",
                                                      .ncols = 1,
                                                      .bits = 8,
                                                      .row = {0x01, 0xEE},
                                                      .ok = true,
                                                      .slots = {0xEE},
                                                      .advance = 2},
                                           DecodeCase{.what = "one column, literal",
                                                      .ncols = 1,
                                                      .bits = 8,
                                                      .row = {0x00, 0x01, 0xEE},
                                                      .ok = true,
                                                      .slots = {0xEE},
                                                      .advance = 3},
                                           DecodeCase{.what = "short stream goes on",
                                                      .ncols = 3,
                                                      .bits = 8,
                                                      .row = {0x02, 0x07, 0x01, 0x05},
                                                      .ok = true,
                                                      .slots = {7, 7, 5},
                                                      .advance = 4},
                                           DecodeCase{.what = "run past the end",
                                                      .ncols = 3,
                                                      .bits = 8,
                                                      .row = {0x04, 0x07},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0},
                                           DecodeCase{.what = "second run past the end",
                                                      .ncols = 3,
                                                      .bits = 8,
                                                      .row = {0x02, 0x07, 0x02, 0x08},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0},
                                           DecodeCase{.what = "literal past the end",
                                                      .ncols = 3,
                                                      .bits = 8,
                                                      .row = {0x00, 0x04, 1, 2, 3, 4},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0},
                                           DecodeCase{.what = "zero-length literal",
                                                      .ncols = 3,
                                                      .bits = 8,
                                                      .row = {0x00, 0x00, 0x03, 0x01},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0},
                                           DecodeCase{.what = "file ends inside an item",
                                                      .ncols = 5,
                                                      .bits = 8,
                                                      .row = {0x05},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0},
                                           DecodeCase{.what = "file ends inside a literal",
                                                      .ncols = 5,
                                                      .bits = 8,
                                                      .row = {0x00, 0x05, 1, 2},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0},
                                           DecodeCase{.what = "no bytes at all",
                                                      .ncols = 2,
                                                      .bits = 8,
                                                      .row = {},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0},
                                           DecodeCase{.what = "second stream missing",
                                                      .ncols = 3,
                                                      .bits = 16,
                                                      .row = {0x03, 0x01},
                                                      .ok = false,
                                                      .slots = {},
                                                      .advance = 0}));

// Row offsets chosen so that items land on the buffer's edges: rows of 255
// cells with exact encoded lengths.
class BufferEdges : public LibraryTest {
 protected:
  // Writes rows with the given lengths (see RowOfLength), row i holding value i.
  void WriteRows(const std::vector<int>& lengths) {
    std::vector<Bytes> rows;
    for (size_t i = 0; i < lengths.size(); ++i) {
      // The value tells the rows apart, so a row decoded from the wrong place shows up as a wrong
      // cell. The cast to a byte keeps the values distinct as long as a test writes no more than
      // 256 rows.
      rows.push_back(testing::RowOfLength(lengths[i], static_cast<uint8_t>(i)));
    }
    writer::Header h = writer::GridHeader(static_cast<int>(rows.size()), 255, 8);
    testing::WriteFile("edges.OMB", writer::BuildEncodedRaster(h, rows, false));
  }

  // Reads every row in order and checks its value and where it started.
  void ExpectRows(size_t count, const std::vector<int32_t>& starts) {
    RasterFile raster;
    raster.name.Assign("edges.OMB");
    ASSERT_TRUE(OpenRaster(raster));
    for (size_t i = 0; i < count; ++i) {
      // starts may be shorter than count, or empty; rows beyond its end have only their cells
      // checked.
      if (i < starts.size()) {
        EXPECT_EQ(raster.stream().ReadPosition, starts[i]) << "row " << i;
      }
      ASSERT_TRUE(ReadNextRow(raster)) << "row " << i;
      // All 255 cells are compared, since an error at a refill may spoil just the part of a row
      // that follows it.
      for (int k = 1; k <= 255; ++k) ASSERT_EQ(raster.RowBuffer()[k], i) << "row " << i;
    }
    CloseRaster(raster);
  }
};

// An item takes at most 257 bytes: a zero, a length and 255 values. One that begins at 4095, the
// last position before a refill is due, therefore ends exactly with the buffer at 4351. This is
// the tightest fit in which an item can be read without checking for more data halfway, and
// changing the carry size or the refill threshold would break it.
TEST_F(BufferEdges, ItemAt4095IsReadWithoutRefillUpTo4351) {
  // 14 literal rows of 257 bytes and one of 113 end at buffer offset 4095;
  // the next row is one literal of 257 bytes ending at 4351.
  std::vector<int> lengths(14, 257);
  // 384 + 14 * 257 = 3982, and 113 more bytes bring the next row to 4095.
  lengths.push_back(113);
  lengths.push_back(257);
  // A run takes 2 bytes and the longest literal 257, so a row of 258 bytes has to consist of more
  // than one item.
  lengths.push_back(258);
  WriteRows(lengths);
  // The second start is 384 + 257 = 641. The raster is then opened again below, because the buffer
  // state has to be looked at between two particular reads.
  ExpectRows(lengths.size(), {384, 641});
  RasterFile raster;
  raster.name.Assign("edges.OMB");
  ASSERT_TRUE(OpenRaster(raster));
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(ReadNextRow(raster));
  EXPECT_EQ(raster.stream().ReadPosition, 4095);
  ASSERT_TRUE(ReadNextRow(raster));
  // One past the last byte of the buffer: 4095 + 257 = 4352. The position may rest here between
  // rows, and the refill is left to the next read.
  EXPECT_EQ(raster.stream().ReadPosition, 4352);
  EXPECT_EQ(raster.stream().ChunkStart, 0);  // no refill yet
  ASSERT_TRUE(ReadNextRow(raster));          // refill first, then from the carry area
  EXPECT_EQ(raster.stream().ChunkStart, 4096);
  // The refill moves ChunkStart on by 4096 and the position back by as much, from 4352 to 256, so
  // the same file byte stays next. The row's 258 bytes then bring it to 514.
  EXPECT_EQ(raster.stream().ReadPosition, 256 + 258);
  CloseRaster(raster);
}

// One byte further than the case above, and the refill is due before the item is read. Position
// 4096 becomes 0, so the literal takes the 256 carried bytes and then one byte of the new chunk,
// which must join without a gap.
TEST_F(BufferEdges, ItemAt4096IsDecodedFromTheCarryArea) {
  std::vector<int> lengths(14, 257);
  lengths.push_back(114);  // the next row begins at 4096
  lengths.push_back(257);
  // A short row after the critical one shows that the position was left at the right byte, 257,
  // once the carry area had been used up.
  lengths.push_back(5);
  WriteRows(lengths);
  ExpectRows(lengths.size(), {});
}

// Here the item begins below 4096 and ends beyond it, so it is read whole from the old buffer. The
// next row's position, 4249, becomes 4249 - 4096 = 153 after the refill; bytes 0 to 152 of the
// carry area were already used and must not be decoded again.
TEST_F(BufferEdges, ItemStraddlingTheWindowEndContinuesAfterRefill) {
  std::vector<int> lengths(14, 257);
  // 384 + 14 * 257 + 10 = 3992.
  lengths.push_back(10);  // next row at 3992: its literal ends at 4248
  lengths.push_back(257);
  lengths.push_back(257);  // begins at 4249, in the carry area after the refill
  lengths.push_back(257);
  WriteRows(lengths);
  ExpectRows(lengths.size(), {});
}

TEST_F(BufferEdges, TruncatedFileIsMalformedNotDecodedFromStaleBytes) {
  // Rows of 255 runs of one: every byte pair is "01 07", so bytes left over
  // from the previous chunk would decode into a plausible row.
  Bytes row;
  // Each row is 255 * 2 = 510 bytes. Header, rows and chunks all have even sizes, so the leftover
  // pairs stay in step with the new ones and would read as valid runs.
  for (int i = 0; i < 255; ++i) row.insert(row.end(), {0x01, 0x07});
  writer::Header h = writer::GridHeader(10, 255, 8);
  Bytes file = writer::BuildEncodedRaster(h, std::vector<Bytes>(10, row), false);
  // Nine whole rows take 9 * 510 = 4590 of the 4600 bytes, which leaves row 9 just five of its 255
  // runs.
  file.resize(128 + 4600);  // row 9 ends early
  testing::WriteFile("cut.OMB", file);
  RasterFile raster;
  raster.name.Assign("cut.OMB");
  ASSERT_TRUE(OpenRaster(raster));
  // The nine complete rows, 0 to 8, must still be readable; the cut shows when the read reaches
  // row 9.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(ReadNextRow(raster)) << i;
  EXPECT_FALSE(ReadNextRow(raster));
  EXPECT_EQ(ErrorCode, 320);
}

TEST_F(BufferEdges, RefillAfterAShortWindowDecodesNothingPastTheFileEnd) {
  // Rows of 200 runs of one ("01 07", 400 bytes each); the file is cut to
  // 8000 bytes, 64 bytes into the carry area of the chunk after the short
  // one. Row 19 begins at 7728: it needs a refill after the short chunk,
  // and the carry area past those 64 bytes, left from the first chunk,
  // holds more "01 07" pairs than the row is missing.
  Bytes row;
  for (int i = 0; i < 200; ++i) row.insert(row.end(), {0x01, 0x07});
  writer::Header h = writer::GridHeader(20, 200, 8);
  Bytes file = writer::BuildEncodedRaster(h, std::vector<Bytes>(20, row), false);
  // The cut below is worked out from this size. If the writer added anything after the rows, 8000
  // would no longer fall inside row 19.
  ASSERT_EQ(file.size(), 128u + 20 * 400);
  // Row 19 keeps 8000 - 7728 = 272 bytes, or 136 runs, and lacks 64. The refill comes at file
  // offset 7936, so 64 bytes of the carry area are real and 192 are left over: 96 pairs, enough to
  // complete the row wrongly.
  file.resize(8000);
  testing::WriteFile("cut.OMB", file);
  RasterFile raster;
  raster.name.Assign("cut.OMB");
  ASSERT_TRUE(OpenRaster(raster));
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(ReadNextRow(raster)) << i;
  // These two checks make sure that the setup is the intended one: still in the second chunk,
  // which the file could not fill. Without them the test could pass for another reason.
  ASSERT_EQ(raster.stream().ChunkStart, 4096);
  ASSERT_LT(raster.stream().supplied_end, kChunkEnd);  // the short chunk
  EXPECT_FALSE(ReadNextRow(raster));
  EXPECT_EQ(ErrorCode, 320);
  EXPECT_EQ(testing::Messages().back(), "Error in reading file " + scratch_.Full("cut.OMB"));
  EXPECT_FALSE(raster.is_open());
}

// Runs and literals are stored in whole groups of slots where the row has
// room: random item sequences of every length, landing at every distance from
// the row's end and from the buffer's end, must still give exactly their cells
// and leave slots 0 and ncols + 1 alone.
class RandomItems : public LibraryTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // Appends one stream of random items yielding `values`, which it fills.
  static void AppendStream(std::mt19937& rng, std::vector<uint8_t>& values, writer::RowBytes& row) {
    size_t k = 0;
    while (k < values.size()) {
      const size_t left = values.size() - k;
      const size_t longest = std::min<size_t>(left, rng() % 2 ? 255 : 40);
      // n lies between 1 and longest, and longest is no more than left or 255. So no item is
      // empty, overlong for its length byte or past the row's end, and the items add up to exactly
      // values.size() cells.
      const size_t n = 1 + rng() % longest;
      if (rng() % 2) {
        // The random byte is drawn once, before the fill, so the whole run shares it and values[k]
        // stands for all n cells.
        std::fill_n(values.begin() + k, n, static_cast<uint8_t>(rng()));
        row.Run(static_cast<unsigned>(n), values[k]);
      } else {
        for (size_t i = 0; i < n; ++i) values[k + i] = static_cast<uint8_t>(rng());
        row.Literal(std::span<const uint8_t>(values.data() + k, n));
      }
      k += n;
    }
  }
};

TEST_P(RandomItems, DecodeToExactlyTheirCells) {
  const unsigned bits = GetParam();
  // Seeding with the cell width makes each run of the test repeat the same items, so a failure can
  // be reproduced.
  std::mt19937 rng(bits);
  // The widths lie just below, on and just above 16, and go on to 255, the longest single item,
  // and 600, which needs several items.
  for (int ncols : {1, 15, 16, 17, 40, 255, 600}) {
    constexpr int kRows = 60;
    std::vector<Bytes> rows;
    std::vector<std::vector<uint32_t>> expected;
    for (int r = 0; r < kRows; ++r) {
      writer::RowBytes row;
      // high starts as zeros and is left so for 8-bit cells, which lets the same sum below build
      // the expected cells for both widths.
      std::vector<uint8_t> low(static_cast<size_t>(ncols)), high(low.size());
      AppendStream(rng, low, row);
      if (bits == 16) AppendStream(rng, high, row);
      rows.push_back(row.bytes());
      std::vector<uint32_t> cells(low.size());
      // The widening has to come before the shift, which binds tighter than the OR: low 0x02 and
      // high 0x01 give 0x0102, or 258.
      for (size_t i = 0; i < cells.size(); ++i) cells[i] = low[i] | uint32_t{high[i]} << 8;
      expected.push_back(cells);
    }
    writer::Header h = writer::GridHeader(kRows, ncols, bits);
    testing::WriteFile("items.OMB", writer::BuildEncodedRaster(h, rows, false));
    RasterFile raster;
    raster.name.Assign("items.OMB");
    ASSERT_TRUE(OpenRaster(raster));
    for (int r = 0; r < kRows; ++r) {
      ASSERT_TRUE(ReadNextRow(raster)) << ncols << " columns, row " << r;
      const uint32_t* slots = raster.RowBuffer();
      ASSERT_EQ(std::vector<uint32_t>(slots + 1, slots + 1 + ncols), expected[r])
          << ncols << " columns, row " << r;
      // The slots on either side of the row must still be zero after every row, so a group store
      // that spills over the end is caught at the row that did it.
      ASSERT_EQ(slots[0], 0u);
      ASSERT_EQ(slots[ncols + 1], 0u) << ncols << " columns, row " << r;
    }
    CloseRaster(raster);
  }
}

INSTANTIATE_TEST_SUITE_P(CellBits, RandomItems, ::testing::Values(8u, 16u));

}  // namespace
}  // namespace omba
