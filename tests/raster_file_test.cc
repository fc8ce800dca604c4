/*
 * Checks opening, seeking in and reading rasters through files that the writer makes in a scratch
 * folder. A test sets a name, opens the raster, which enters it in the open-file table under its
 * full path, then seeks a row and decodes it into the row buffer for comparison with the cells
 * written. Seeks are tried with a good row index, with none and with damaged ones, and must yield
 * the same rows each time. Failures are judged by the code and message recorded and by the table
 * and file descriptors being released.
 */
#include "hostapi/raster_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>

#include "hostapi/message_list.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::Bytes;
using testing::Cells;
using testing::LibraryTest;
using testing::Messages;

// Fills a slot of the open-file table without a file behind it. Close has to take the object out
// of the table itself, or the slot would stay occupied after the table is closed; it holds no
// descriptor, so descriptor counts are unaffected.
class NoClose final : public FileObject {
 public:
  bool Close() override {
    UnregisterOpenFile(this);
    return true;
  }
};

class RasterFileTest : public LibraryTest {
 protected:
  bool Open(RasterFile& raster, const std::string& name) {
    raster.name.Assign(name);
    return OpenRaster(raster);
  }

  // Decodes `row` through SeekRow and ReadNextRow and compares it.
  static void ExpectRow(RasterFile& raster, const Cells& cells, int row) {
    // A failed ASSERT returns from this helper only, not from the test that called it; a caller
    // that must stop has to ask HasFatalFailure.
    ASSERT_TRUE(SeekRow(raster, row)) << row;
    ASSERT_TRUE(ReadNextRow(raster)) << row;
    // Row numbers start at the header's FirstRow, the cells at 0: with FirstRow -20, row -20 is
    // cells[0] and row 39 is cells[59].
    const auto& want = cells[row - raster.header().FirstRow];
    for (size_t k = 0; k < want.size(); ++k) {
      // The row buffer counts columns from 1, so cell k lies at k + 1.
      ASSERT_EQ(raster.RowBuffer()[k + 1], want[k]) << "row " << row << " column " << k;
    }
  }
};

TEST_F(RasterFileTest, OpensUnderTheFullPathWithDefaultExtension) {
  const Cells cells = testing::MakeCells(3, 4, [](int r, int c) { return r * 4 + c; });
  testing::WriteRaster("SOIL.OMB", writer::GridHeader(3, 4, 8), cells, false);
  // A second file of the same stem, so that the test shows .OMB being added to a bare name and a
  // given extension being kept.
  testing::WriteRaster("SOIL.DAT", writer::GridHeader(3, 4, 8), cells, false);
  RasterFile raster;
  ASSERT_TRUE(Open(raster, "SOIL"));
  EXPECT_EQ(raster.name.str(), scratch_.Full("SOIL.OMB"));
  EXPECT_EQ(OpenFileSlot(1), &raster);
  EXPECT_EQ(raster.mode, 0);
  // Read positions are 256 plus the offset within the current window. The first row follows the
  // 128-byte header, so it is at 256 + 128 - 0 = 384.
  EXPECT_EQ(raster.stream().ReadPosition, 384);
  EXPECT_EQ(raster.stream().ChunkStart, 0);
  ASSERT_TRUE(CloseRaster(raster));
  EXPECT_EQ(OpenFileCount(), 0);

  RasterFile other;
  ASSERT_TRUE(Open(other, "SOIL.DAT"));
  EXPECT_EQ(other.name.str(), scratch_.Full("SOIL.DAT"));
  CloseRaster(other);
}

struct OpenFailure {
  const char* what;
  // Puts the faulty SOIL.OMB, or nothing at all, into the scratch folder before the open is tried.
  std::function<void()> make;
  // 300 when the file cannot be opened, 301 when it opens but is refused as a raster; the expected
  // message follows from this code.
  int16_t code;
  const char* message;  // before or after the full name
  friend std::ostream& operator<<(std::ostream& os, const OpenFailure& f) { return os << f.what; }
};

class OpenFailures : public RasterFileTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, RecordTheCodeAndLeaveNothingOpen) {
  GetParam().make();
  // Counted after the case is set up, so that only the open itself can change it. The 301 cases do
  // open the file, and must close it again.
  const int descriptors = testing::OpenDescriptorCount();
  RasterFile raster;
  EXPECT_FALSE(Open(raster, "SOIL"));
  EXPECT_EQ(ErrorCode, GetParam().code);
  const std::string full = scratch_.Full("SOIL.OMB");
  const std::string expected =
      GetParam().code == 300 ? "Unable to open " + full : full + " is not an OMBA file.";
  EXPECT_EQ(Messages(), std::vector<std::string>{expected});
  EXPECT_FALSE(raster.is_open());
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

// Builds a 2 x 2 raster whose header alone is changed by `edit`; the encoded rows stay those of
// two columns. `keep` can only shorten the file: the min stops resize from padding it, and 100
// cuts it inside the 128-byte header.
void WriteHeaderWith(const std::function<void(writer::Header&)>& edit, size_t keep = 200) {
  writer::Header h = writer::GridHeader(2, 2, 8);
  edit(h);
  const Bytes row = writer::RowBytes().Run(2, 1).bytes();
  Bytes file = writer::BuildEncodedRaster(h, {row, row}, false);
  file.resize(std::min(file.size(), keep));
  testing::WriteFile("SOIL.OMB", file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailures,
    ::testing::Values(
        OpenFailure{"missing", [] {}, 300, ""},
        OpenFailure{"100 bytes", [] { WriteHeaderWith([](writer::Header&) {}, 100); }, 301, ""},
        OpenFailure{"12-bit cells",
                    [] { WriteHeaderWith([](writer::Header& h) { h.cell_bits = 12; }); }, 301, ""},
        OpenFailure{"rows inverted",
                    [] {
                      // Off by one on purpose: rows 5 to 4 make 4 - 5 + 1 = 0 rows, the nearest
                      // range that must be refused.
                      WriteHeaderWith([](writer::Header& h) {
                        h.first_row = 5;
                        h.last_row = 4;
                      });
                    },
                    301, ""},
        OpenFailure{"columns inverted",
                    [] {
                      // Columns 3 to 1 make 1 - 3 + 1 = -1, a negative count rather than an empty
                      // one.
                      WriteHeaderWith([](writer::Header& h) {
                        h.first_column = 3;
                        h.last_column = 1;
                      });
                    },
                    301, ""},
        OpenFailure{"a directory", [] { ::mkdir("SOIL.OMB", 0755); }, 300, ""}));

TEST_F(RasterFileTest, FullTableIsReportedAndTheRasterReleased) {
  testing::WriteRaster("SOIL.OMB", writer::GridHeader(1, 1, 8), {{7}}, false);
  // The table has 15 slots, so the raster opens its file and then finds no place to register.
  std::vector<NoClose> others(15);
  for (NoClose& other : others) ASSERT_TRUE(RegisterOpenFile(&other));
  const int descriptors = testing::OpenDescriptorCount();
  RasterFile raster;
  EXPECT_FALSE(Open(raster, "SOIL"));
  EXPECT_EQ(ErrorCode, 302);
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_FALSE(raster.is_open());
  // The fillers own no descriptors, so an equal count means that the raster's own was closed.
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

TEST_F(RasterFileTest, LongNamesAreRefusedNotCut) {
  // 79 characters in all once expanded fit; one more does not.
  const std::string dir = scratch_.path() + "/";
  // The 4 is for ".OMB": a folder part of 20 characters leaves 55 for the stem. The folder part
  // must not exceed 75, or the unsigned subtraction would wrap.
  const std::string fits = std::string(79 - dir.size() - 4, 'f');
  const std::string cut = fits + "g";
  testing::WriteRaster(fits + ".OMB", writer::GridHeader(1, 1, 8), {{1}}, false);
  // This file bears the name that cutting at 79 characters would give, so an open that cut the
  // name would succeed on the wrong raster.
  testing::WriteRaster((fits + "g.OM"), writer::GridHeader(1, 1, 8), {{1}}, false);
  RasterFile ok;
  ASSERT_TRUE(Open(ok, fits));
  CloseRaster(ok);
  RasterFile refused;
  EXPECT_FALSE(Open(refused, cut));  // would be cut to "...g.OM", another file
  EXPECT_EQ(ErrorCode, 300);
  EXPECT_EQ(Messages().back(), "Unable to open " + dir + cut + ".OM");
}

// Rows of 255 cells whose starts fall on the index window's bounds.
struct WindowCase {
  int prefix_length;  // bytes of the rows before the one sought
  // File offset at which the loaded window starts.
  int64_t window_start;
  // 256 plus the row's file offset less window_start.
  int32_t read_position;
  friend std::ostream& operator<<(std::ostream& os, const WindowCase& c) {
    return os << "row at " << 128 + c.prefix_length;
  }
};

class IndexWindow : public RasterFileTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(IndexWindow, TakesRowsFromTheWindowUpTo3839) {
  std::vector<Bytes> rows(14, testing::RowOfLength(257, 1));
  // The 14 rows before take 14 * 257 = 3598 bytes, and this one fills up to the prefix: 113, 114
  // or 174 bytes for the three cases. Row 16 then starts exactly where the case wants it.
  rows.push_back(testing::RowOfLength(GetParam().prefix_length - 14 * 257, 2));
  rows.push_back(testing::RowOfLength(258, 3));
  rows.push_back(testing::RowOfLength(2, 4));
  writer::Header h = writer::GridHeader(static_cast<int>(rows.size()), 255, 8);
  testing::WriteFile("w.OMB", writer::BuildEncodedRaster(h, rows, true));
  RasterFile raster;
  ASSERT_TRUE(Open(raster, "w.OMB"));
  // The second seek finds the raster already on row 16 and must give the same position, not move
  // on.
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_TRUE(SeekRow(raster, 16));
    EXPECT_EQ(raster.stream().ChunkStart, GetParam().window_start);
    EXPECT_EQ(raster.stream().ReadPosition, GetParam().read_position);
  }
  ASSERT_TRUE(ReadNextRow(raster));
  EXPECT_EQ(raster.RowBuffer()[1], 3u);
  EXPECT_EQ(raster.RowBuffer()[255], 3u);
  ASSERT_TRUE(SeekRow(raster, 2));  // backwards, through the index
  ASSERT_TRUE(ReadNextRow(raster));
  EXPECT_EQ(raster.RowBuffer()[100], 1u);
  CloseRaster(raster);
}

// The row starts at 128 + prefix. At 3839 it is still in the first window, though only its first
// byte is; at 3840 the window moves there and the position returns to 256; at 3900 it is 60 bytes
// into that window.
INSTANTIATE_TEST_SUITE_P(Bounds, IndexWindow,
                         ::testing::Values(WindowCase{3711, 0, 256 + 3839},
                                           WindowCase{3712, 3840, 256},
                                           WindowCase{3772, 3840, 256 + 60}));

TEST_F(RasterFileTest, FirstSeekAfterOpenStaysOnTheFirstRow) {
  const Cells cells = testing::MakeCells(4, 9, [](int r, int c) { return r + c; });
  for (const bool indexed : {false, true}) {
    testing::WriteRaster("a.OMB", writer::GridHeader(4, 9, 8), cells, indexed);
    RasterFile raster;
    ASSERT_TRUE(Open(raster, "a.OMB"));
    ASSERT_TRUE(SeekRow(raster, 1));
    EXPECT_EQ(raster.stream().ReadPosition, 384);
    EXPECT_EQ(raster.header().IndexRecord != 0, indexed);
    // Rows before the first are clamped, whereas a row after the last is an error that closes the
    // raster.
    ASSERT_TRUE(SeekRow(raster, -7));  // below FirstRow: the first row
    EXPECT_EQ(raster.stream().ReadPosition, 384);
    CloseRaster(raster);
  }
}

TEST_F(RasterFileTest, WithoutIndexSeeksDecodeForwardAndReopenBackwards) {
  const Cells cells = testing::MakeCells(20, 30, [](int r, int c) { return (r * 7 + c) % 256; });
  testing::WriteRaster("seq.OMB", writer::GridHeader(20, 30, 8), cells, false);
  RasterFile raster;
  ASSERT_TRUE(Open(raster, "seq.OMB"));
  // The counter keeps running between tests, so only differences from here mean anything.
  const uint64_t before = RowsDecodedForTesting();
  ASSERT_TRUE(SeekRow(raster, 6));
  // Rows 1 to 5 are decoded to reach row 6, which is itself left for the next read.
  EXPECT_EQ(raster.rows_read(), 5);
  EXPECT_EQ(RowsDecodedForTesting() - before, 5u);
  ExpectRow(raster, cells, 6);
  ASSERT_TRUE(SeekRow(raster, 7));  // the row that comes next anyway
  // Five rows passed over and row 6 read make six: seeking the row that is next decodes nothing.
  EXPECT_EQ(RowsDecodedForTesting() - before, 6u);
  ExpectRow(raster, cells, 7);
  ExpectRow(raster, cells, 3);  // backwards: reopened, decoded from the top
  // The count starts again on reopening: rows 1 and 2 are passed over and row 3 is read.
  EXPECT_EQ(raster.rows_read(), 3);
  EXPECT_EQ(OpenFileSlot(1), &raster);
  CloseRaster(raster);
}

TEST_F(RasterFileTest, SeekPastLastRowIsRefused) {
  testing::WriteRaster("a.OMB", writer::GridHeader(3, 3, 8), {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                       true);
  RasterFile raster;
  ASSERT_TRUE(Open(raster, "a.OMB"));
  EXPECT_FALSE(SeekRow(raster, 4));
  EXPECT_EQ(ErrorCode, 320);
  EXPECT_FALSE(raster.is_open());
  EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(RasterFileTest, MalformedRowMetWhileSeekingClosesTheRaster) {
  writer::Header h = writer::GridHeader(3, 4, 8);
  // The second row holds a run of 5 in a raster of 4 columns. Without an index, seeking row 3 has
  // to decode it, so the error surfaces in SeekRow before any row is asked for.
  const std::vector<Bytes> rows = {writer::RowBytes().Run(4, 1).bytes(),
                                   writer::RowBytes().Run(5, 1).bytes(),
                                   writer::RowBytes().Run(4, 1).bytes()};
  testing::WriteFile("bad.OMB", writer::BuildEncodedRaster(h, rows, false));
  RasterFile raster;
  ASSERT_TRUE(Open(raster, "bad.OMB"));
  EXPECT_FALSE(SeekRow(raster, 3));
  EXPECT_EQ(ErrorCode, 320);
  EXPECT_EQ(Messages().back(), "Error in reading file " + scratch_.Full("bad.OMB"));
  EXPECT_FALSE(raster.is_open());
}

// However the row index fails, the raster reads as one without it.
struct IndexVariant {
  const char* what;
  std::function<void(const std::string&, writer::Header, const Cells&)> write;
  // Whether the header's IndexRecord is still nonzero after the seeks; an index that cannot be
  // used is dropped by setting it to 0.
  bool usable;
  friend std::ostream& operator<<(std::ostream& os, const IndexVariant& v) { return os << v.what; }
};

void WriteWithIndexRecord(const std::string& path, writer::Header h, const Cells& cells,
                          int32_t record) {
  // Set in the header before opening and kept by kKeep, so the file can name an index position
  // that is not the real one.
  h.index_record = record;
  writer::RasterWriter w;
  w.Open(path, h);
  for (const auto& row : cells) w.AddRow(std::span<const uint16_t>(row));
  w.Finish(record != 0, writer::IndexRecordMode::kKeep);
}

class IndexVariants : public RasterFileTest, public ::testing::WithParamInterface<IndexVariant> {};

TEST_P(IndexVariants, GiveTheSameRows) {
  std::mt19937 random(7);
  const Cells cells = testing::MakeCells(60, 700, [&](int r, int c) {
    // Mixes noise with runs of lengths that vary by row. For r = 1, columns 0 and 1 are random, 2
    // to 5 hold 100, 6 and 7 are random again.
    return static_cast<uint16_t>((c / (1 + r % 5)) % 3 == 0 ? random() % 65536 : r * 100);
  });
  writer::Header h = writer::GridHeader(60, 700, 16);
  h.first_row = -20;
  h.last_row = 39;
  GetParam().write("v.OMB", h, cells);
  RasterFile raster;
  ASSERT_TRUE(Open(raster, "v.OMB"));
  std::vector<int> order;
  for (int r = -20; r <= 39; ++r) order.push_back(r);
  // Shuffling forces backward seeks, which without a usable index mean reopening and decoding from
  // the top.
  std::shuffle(order.begin(), order.end(), random);
  for (const int row : order) ExpectRow(raster, cells, row);
  EXPECT_EQ(raster.header().IndexRecord != 0, GetParam().usable);
  CloseRaster(raster);
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, IndexVariants,
    ::testing::Values(
        IndexVariant{"good index",
                     [](auto p, auto h, auto& c) { testing::WriteRaster(p, h, c, true); }, true},
        IndexVariant{"no index",
                     [](auto p, auto h, auto& c) { testing::WriteRaster(p, h, c, false); }, false},
        IndexVariant{"index past the end",
                     [](auto p, auto h, auto& c) { WriteWithIndexRecord(p, h, c, 1 << 20); },
                     false},
        IndexVariant{"negative index record",
                     [](auto p, auto h, auto& c) { WriteWithIndexRecord(p, h, c, -2); }, false},
        IndexVariant{"index record overflowing",
                     [](auto p, auto h, auto& c) { WriteWithIndexRecord(p, h, c, 0x7FFFFFF0); },
                     false},
        IndexVariant{"index cut short",
                     [](auto p, auto h, auto& c) {
                       testing::WriteRaster(p, h, c, true);
                       // One byte less damages only the index at the end of the file; the rows
                       // before it stay whole.
                       writer::TruncateFile(p, writer::ReadFile(p).size() - 1);
                     },
                     false}));

// Random rasters written by the writer read back in random order.
TEST_F(RasterFileTest, RandomRastersReadBackInAnyOrder) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 random(2024);
  for (int trial = 0; trial < 24; ++trial) {
    const unsigned bits = trial % 2 == 0 ? 8 : 16;
    // Together with `bits` this goes through the four pairings in turn: trials 0 and 1 are
    // indexed, 8-bit then 16-bit, and trials 2 and 3 the same without an index.
    const bool indexed = trial % 4 < 2;
    const int ncols = 1 + static_cast<int>(random() % (trial % 3 == 0 ? 4000 : 300));
    const int nrows = 1 + static_cast<int>(random() % 40);
    // 65536 would wrap to 0 in a uint16_t and make the modulo below divide by zero, so 16-bit
    // values stop at 65534.
    const uint16_t limit = bits == 8 ? 256 : 65535;
    const int run_bias = static_cast<int>(random() % 4);
    uint16_t last = 0;
    const Cells cells = testing::MakeCells(nrows, ncols, [&](int, int) {
      // A new value is drawn with chance (4 - run_bias) / 4: for each cell at 0, for one in four
      // on average at 3, which gives long runs.
      if (static_cast<int>(random() % 4) >= run_bias)
        last = static_cast<uint16_t>(random() % limit);
      return last;
    });
    writer::Header h = writer::GridHeader(nrows, ncols, bits);
    h.first_row = static_cast<int16_t>(trial - 10);
    // Trial 0 with 5 rows runs from -10 to -6, so negative row numbers are covered too.
    h.last_row = static_cast<int16_t>(h.first_row + nrows - 1);
    testing::WriteRaster("r.OMB", h, cells, indexed);
    RasterFile raster;
    ASSERT_TRUE(Open(raster, "r.OMB"));
    for (int i = 0; i < nrows * 2; ++i) {
      const int row = h.first_row + static_cast<int>(random() % nrows);
      ExpectRow(raster, cells, row);
      // Stops at the first bad row; otherwise the loop would go on with a raster that a failed
      // seek may have closed.
      if (HasFatalFailure()) return;
    }
    CloseRaster(raster);
  }
}

}  // namespace
}  // namespace omba
