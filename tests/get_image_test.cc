// GetImage on a 640 x 480 raster of unit cells (rows and columns from 1,
// edges 0..640 and 0..480) unless a test says otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "hostapi/file_table.h"
#include "hostapi/message_list.h"
#include "hostapi/raster_file.h"
#include "ombalib/ombalib.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"

namespace omba {
namespace {

using testing::Bytes;
using testing::Cells;
using testing::FileExists;
using testing::LibraryTest;
using testing::ReadFile;
using testing::ReadText;

// Neighbouring cells differ, so a sample taken one cell off shows.
uint16_t CellValue(int r, int c) { return static_cast<uint16_t>((r * 31 + c * 17) % 251); }

// Writes an indexed 8-bit source before each test and keeps its cells, from which the expected
// output is built. GetImage returns -1 when it succeeds and 0 when it refuses or fails.
class GetImageTest : public LibraryTest {
 protected:
  void SetUp() override {
    cells_ = testing::MakeCells(480, 640, CellValue);
    testing::WriteRaster("src.OMB", writer::GridHeader(480, 640, 8), cells_, true);
  }

  // The bounds go both ways: GetImage reads the window from them and writes the clipped window
  // back, so a test that needs the original values has to keep its own copy.
  int32_t Extract(MapBounds& bounds, int32_t columns, int32_t rows, const char* dest = "out.bil") {
    return GetImage("src.OMB", dest, &bounds, columns, rows);
  }

  // The raw file expected when output row i samples source row rows[i] and
  // output column j samples source column cols[j] (both 1-based).
  Bytes Expected(const std::vector<int>& rows, const std::vector<int>& cols) const {
    Bytes out;
    for (const int r : rows) {
      for (const int c : cols) out.push_back(static_cast<uint8_t>(cells_[r - 1][c - 1]));
    }
    return out;
  }

  static std::vector<int> Range(int first, int last, int step = 1) {
    std::vector<int> v;
    // Both ends are included and a negative step counts down, as Range(640, 1, -1) does for a
    // mirrored row. A step of zero would never end.
    for (int i = first; step > 0 ? i <= last : i >= last; i += step) v.push_back(i);
    return v;
  }

  Cells cells_;
};

TEST_F(GetImageTest, BothCountsZeroGiveTheCentreCellOfTheWholeRaster) {
  // Arbitrary values, to show that with both counts zero the window passed in is ignored and
  // overwritten with the raster's edges.
  MapBounds bounds{123, 456, 789, 10};
  ASSERT_EQ(Extract(bounds, 0, 0), -1);
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.top, 480);
  EXPECT_EQ(bounds.right, 640);
  EXPECT_EQ(bounds.bottom, 0);
  EXPECT_EQ(ReadFile("out.bil"), Expected({240}, {320}));  // 240.5 and 320.5 round to even
  EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(GetImageTest, FullSizeCopiesEverySourceCellAndWritesTheHeader) {
  MapBounds bounds{0, 480, 640, 0};
  ASSERT_EQ(Extract(bounds, 640, 480), -1);
  EXPECT_EQ(ReadFile("out.bil"), Expected(Range(1, 480), Range(1, 640)));
  // The map position is the centre of the upper left output cell, rounded half to even: 0.5 is
  // written as 0 and 479.5 as 480.
  EXPECT_EQ(ReadText("out.hdr"),
            "nrows 480\r\nncols 640\r\nulxmap 0\r\nulymap 480\r\n"
            "xdim        1.000\r\nydim        1.000\r\n");
  EXPECT_FALSE(FileExists("out.clr"));
}

TEST_F(GetImageTest, HalfSizeTakesTheEvenRowsAndColumns) {
  MapBounds bounds{0, 480, 640, 0};
  ASSERT_EQ(Extract(bounds, 320, 240), -1);
  // An output cell covers two source cells, so the centres fall on positions 1.5, 3.5, 5.5 and so
  // on; rounding half to even takes these to 2, 4, 6.
  EXPECT_EQ(ReadFile("out.bil"), Expected(Range(2, 480, 2), Range(2, 640, 2)));
}

TEST_F(GetImageTest, DoubleSizeDecodesEachSourceRowOnce) {
  MapBounds bounds{0, 480, 640, 0};
  // The counter is not reset between tests, so only its growth over this call counts. The 960
  // output rows come from 480 source rows, each used twice in succession.
  const uint64_t before = RowsDecodedForTesting();
  ASSERT_EQ(Extract(bounds, 1280, 960), -1);
  EXPECT_EQ(RowsDecodedForTesting() - before, 480u);
  std::vector<int> rows, cols;
  for (int r = 1; r <= 480; ++r) rows.insert(rows.end(), {r, r});
  for (int c = 1; c <= 640; ++c) cols.insert(cols.end(), {c, c});
  EXPECT_EQ(ReadFile("out.bil"), Expected(rows, cols));
}

TEST_F(GetImageTest, FractionalStepsRoundPositionsHalfToEven) {
  MapBounds bounds{0, 480, 640, 0};
  ASSERT_EQ(Extract(bounds, 256, 480), -1);  // positions 1.75, 4.25, 6.75, 9.25 ...
  std::vector<int> cols;
  // The step is 640 / 256 = 2.5, so the pattern repeats every two output columns and five source
  // columns: 1.75 and 4.25 give 2 and 4, then 6.75 and 9.25 give 7 and 9.
  for (int k = 0; k < 128; ++k) cols.insert(cols.end(), {2 + 5 * k, 4 + 5 * k});
  EXPECT_EQ(ReadFile("out.bil"), Expected(Range(1, 480), cols));
  // Here the first centre is at 1.25, hence ulxmap 1, while xdim keeps the fraction.
  EXPECT_EQ(ReadText("out.hdr"),
            "nrows 480\r\nncols 256\r\nulxmap 1\r\nulymap 480\r\n"
            "xdim        2.500\r\nydim        1.000\r\n");
}

// A window that reaches past the raster or lies within it, with the bounds, the column count and
// the first samples that should result. The stream operator makes GoogleTest print the case by its
// description.
struct ClipCase {
  const char* what;
  MapBounds window;
  int32_t columns, rows;
  MapBounds clipped;
  int32_t written_columns;
  int first_source_row;
  std::vector<int> source_columns;  // for the first few output columns
  friend std::ostream& operator<<(std::ostream& os, const ClipCase& c) { return os << c.what; }
};

class ClippedWindows : public GetImageTest, public ::testing::WithParamInterface<ClipCase> {};

// The cell size comes from the window as requested, before clipping; clipping then reduces the
// number of cells. Were the size taken from the clipped window, the samples would shift and the
// column count would stay as asked.
TEST_P(ClippedWindows, KeepTheOutputCellSize) {
  const ClipCase& c = GetParam();
  MapBounds bounds = c.window;
  ASSERT_EQ(Extract(bounds, c.columns, c.rows), -1);
  EXPECT_EQ(bounds.left, c.clipped.left);
  EXPECT_EQ(bounds.top, c.clipped.top);
  EXPECT_EQ(bounds.right, c.clipped.right);
  EXPECT_EQ(bounds.bottom, c.clipped.bottom);
  const Bytes raw = ReadFile("out.bil");
  ASSERT_EQ(raw.size() % c.written_columns, 0u);
  const std::string hdr = ReadText("out.hdr");
  EXPECT_NE(hdr.find("ncols " + std::to_string(c.written_columns) + "\r\n"), std::string::npos);
  // The raw file starts with the first output row, so index j is also the output column, and only
  // that row's first samples are compared.
  for (size_t j = 0; j < c.source_columns.size(); ++j) {
    EXPECT_EQ(raw[j], cells_[c.first_source_row - 1][c.source_columns[j] - 1]) << j;
  }
}

// The two fractional cases fix how a partial count rounds: cells of width 1 over a clipped width
// of 2.5 give 2 columns, and over 3.5 give 4, half to even. The inner window has cells of 2 units:
// its first column centre is at position 100 + 0.5 + 1 = 101.5, giving 102, and its first row is
// at 180 + 1.5 = 181.5, giving 182.
INSTANTIATE_TEST_SUITE_P(Windows, ClippedWindows,
                         ::testing::Values(ClipCase{.what = "west overlap",
                                                    .window = {-50, 480, 50, 0},
                                                    .columns = 100,
                                                    .rows = 480,
                                                    .clipped = {0, 480, 50, 0},
                                                    .written_columns = 50,
                                                    .first_source_row = 1,
                                                    .source_columns = {1, 2, 3}},
                                           ClipCase{.what = "two and a half cells",
                                                    .window = {-0.5, 480, 2.5, 0},
                                                    .columns = 3,
                                                    .rows = 480,
                                                    .clipped = {0, 480, 2.5, 0},
                                                    .written_columns = 2,
                                                    .first_source_row = 1,
                                                    .source_columns = {1, 2}},
                                           ClipCase{.what = "three and a half cells",
                                                    .window = {-1.5, 480, 3.5, 0},
                                                    .columns = 5,
                                                    .rows = 480,
                                                    .clipped = {0, 480, 3.5, 0},
                                                    .written_columns = 4,
                                                    .first_source_row = 1,
                                                    .source_columns = {1, 2, 3, 4}},
                                           ClipCase{.what = "all sides",
                                                    .window = {-10, 500, 650, -20},
                                                    .columns = 660,
                                                    .rows = 520,
                                                    .clipped = {0, 480, 640, 0},
                                                    .written_columns = 640,
                                                    .first_source_row = 1,
                                                    .source_columns = {1, 2, 3}},
                                           ClipCase{.what = "inner window",
                                                    .window = {100, 300, 110, 290},
                                                    .columns = 5,
                                                    .rows = 5,
                                                    .clipped = {100, 300, 110, 290},
                                                    .written_columns = 5,
                                                    .first_source_row = 182,
                                                    .source_columns = {102, 104, 106, 108, 110}}));

TEST_F(GetImageTest, EdgeTiesTakeTheNearestCellInside) {
  // 639 x 479 cells: the last output cell's centre lies on the raster's edge
  // and its tie rounds up, one past the last row and column.
  const Cells cells = testing::MakeCells(479, 639, CellValue);
  testing::WriteRaster("odd.OMB", writer::GridHeader(479, 639, 8), cells, false);
  // Clipping at 639 leaves 3.5 cells, so 4 columns. Their positions 636.5, 637.5, 638.5 and 639.5
  // round to 636, 638, 638 and 640, and the last is held to 639. The rows go the same way from
  // 476.5 to 479.5, ending at 479 instead of 480.
  MapBounds bounds{635.5, 3.5, 640.5, -1.5};
  ASSERT_EQ(GetImage("odd.OMB", "edge.bil", &bounds, 5, 5), -1);
  Bytes expected;
  for (const int r : {476, 478, 478, 479}) {
    for (const int c : {636, 638, 638, 639})
      expected.push_back(static_cast<uint8_t>(cells[r - 1][c - 1]));
  }
  EXPECT_EQ(ReadFile("edge.bil"), expected);
}

TEST_F(GetImageTest, MirroredWindowIsSampledMirrorWise) {
  // With left beyond right the column step is -1, so sampling starts at column 640 and ends at 1,
  // while the rows keep their order.
  MapBounds bounds{640, 480, 0, 0};
  ASSERT_EQ(Extract(bounds, 640, 480), -1);
  EXPECT_EQ(ReadFile("out.bil"), Expected(Range(1, 480), Range(640, 1, -1)));
  // Here top and bottom are exchanged instead, at a tenth of the size; the raw file has to hold
  // one byte for each of the 64 x 48 cells.
  MapBounds upside_down{0, 0, 640, 480};
  ASSERT_EQ(Extract(upside_down, 64, 48), -1);
  EXPECT_EQ(ReadFile("out.bil").size(), 64u * 48u);
}

struct Refusal {
  const char* what;
  MapBounds window;
  int32_t columns, rows;
  friend std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.what; }
};

class RefusedRequests : public GetImageTest, public ::testing::WithParamInterface<Refusal> {};

// These refusals are silent: the caller learns of them only from the 0 returned, with no message
// and no output file, unlike the failures to open or create a file tested below.
TEST_P(RefusedRequests, CreateNoFileAndCloseTheRaster) {
  MapBounds bounds = GetParam().window;
  EXPECT_EQ(Extract(bounds, GetParam().columns, GetParam().rows), 0);
  EXPECT_FALSE(FileExists("out.hdr"));
  EXPECT_FALSE(FileExists("out.bil"));
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_EQ(MessageCount(), 0u);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A single zero count is refused, though two zeros ask for the centre cell. Half an output cell
// rounds to 0 columns. East of the raster the clipped width is 640 - 700 = -60; with -100 columns
// the cell width is -1 as well, and the quotient would be a plausible 60, so the signs matter. NaN
// fails every ordered comparison, and infinite edges would clip to finite ones but leave an
// infinite cell size.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequests,
    ::testing::Values(Refusal{"east of the raster", {700, 480, 800, 0}, 100, 480},
                      Refusal{"no columns", {0, 480, 640, 0}, 0, 10},
                      Refusal{"no rows", {0, 480, 640, 0}, 10, 0},
                      Refusal{"negative counts", {0, 480, 640, 0}, -640, -480},
                      Refusal{"negative columns east of the raster", {700, 480, 800, 0}, -100, 480},
                      Refusal{"half an output cell wide", {-0.5, 480, 0.5, 0}, 1, 480},
                      Refusal{"not a number", {kNan, 480, 640, 0}, 640, 480},
                      Refusal{"infinite window", {-kInf, 480, kInf, 0}, 640, 480}));

TEST_F(GetImageTest, EastOfTheRasterKeepsItsClippedBounds) {
  MapBounds bounds{700, 480, 800, 0};
  EXPECT_EQ(Extract(bounds, 100, 480), 0);
  // The bounds are written back even when the request is refused. Clipping brings the right edge
  // in to 640 and leaves the left at 700, so the returned window is inside out.
  EXPECT_EQ(bounds.left, 700);
  EXPECT_EQ(bounds.right, 640);
}

TEST_F(GetImageTest, SixteenBitCellsAreWrittenLowByteFirst) {
  const Cells cells =
      testing::MakeCells(3, 4, [](int r, int c) { return 0x0102 * (r + 1) + c * 0x1000; });
  writer::Header h = writer::GridHeader(3, 4, 16);
  testing::WriteRaster("deep.OMB", h, cells, false);
  MapBounds bounds{0, 3, 4, 0};
  ASSERT_EQ(GetImage("deep.OMB", "deep.bil", &bounds, 4, 3), -1);
  Bytes expected;
  for (const auto& row : cells) {
    for (const uint16_t v : row) expected.insert(expected.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  EXPECT_EQ(ReadFile("deep.bil"), expected);
  // A 16-bit raster adds the nbits line, which the 8-bit headers above do not have. The first
  // row's centre is at 2.5, which rounds to the even 2.
  EXPECT_EQ(ReadText("deep.hdr"),
            "nrows 3\r\nncols 4\r\nnbits 16\r\nulxmap 0\r\nulymap 2\r\n"
            "xdim        1.000\r\nydim        1.000\r\n");
}

TEST_F(GetImageTest, WideRowsAreServed) {
  for (const int ncols : {10000, 12000}) {
    const Cells cells = testing::MakeCells(2, ncols, [](int r, int c) { return (r + c) % 256; });
    testing::WriteRaster("wide.OMB", writer::GridHeader(2, ncols, 8), cells, false);
    MapBounds bounds{0, 2, static_cast<double>(ncols), 0};
    ASSERT_EQ(GetImage("wide.OMB", "wide.bil", &bounds, ncols, 2), -1) << ncols;
    const Bytes raw = ReadFile("wide.bil");
    ASSERT_EQ(raw.size(), 2u * ncols);
    // The last byte of the last row shows that rows were carried to their full width: 10000
    // columns give 10000 % 256 = 16, and 12000 give 224.
    EXPECT_EQ(raw[2 * ncols - 1], (1 + ncols - 1) % 256);
  }
}

TEST_F(GetImageTest, OneCellRaster) {
  testing::WriteRaster("one.OMB", writer::GridHeader(1, 1, 8), {{42}}, false);
  MapBounds bounds{0, 1, 1, 0};
  // A destination without an extension is used as it stands for the raw file, and only the
  // header's name gets one.
  ASSERT_EQ(GetImage("one.OMB", "one", &bounds, 1, 1), -1);
  EXPECT_EQ(ReadFile("one"), Bytes{42});
  EXPECT_TRUE(FileExists("one.hdr"));
}

TEST_F(GetImageTest, DestinationNamingTheSourceIsRefused) {
  MapBounds bounds{0, 480, 640, 0};
  const Bytes source = ReadFile("src.OMB");
  EXPECT_EQ(Extract(bounds, 640, 480, "src.OMB"), 0);
  EXPECT_EQ(ErrorCode, 311);
  EXPECT_EQ(testing::Messages().back(),
            "Attempt to REWRITE open file - " + scratch_.Full("src.OMB"));
  EXPECT_EQ(ReadFile("src.OMB"), source);
  // The header is created before the raw file, so it exists although the raw file was refused. The
  // source's bytes have to be unchanged.
  EXPECT_TRUE(FileExists("src.hdr"));
  EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(GetImageTest, FailuresLeaveTheFilesOfTheStepsBefore) {
  MapBounds bounds{0, 480, 640, 0};
  // The header cannot be created: no file at all; bounds already clipped.
  MapBounds wide{-5, 480, 640, 0};
  EXPECT_EQ(Extract(wide, 645, 480, "nowhere/out.bil"), 0);
  EXPECT_EQ(ErrorCode, 310);
  // The left edge has moved from -5 to 0, so clipping comes before the first file is created.
  EXPECT_EQ(wide.left, 0);
  EXPECT_EQ(testing::Messages().back(), "Unable to create " + scratch_.Full("nowhere/out.hdr"));

  // The raw file cannot be created: the header stays.
  ASSERT_EQ(::mkdir("dir.bil", 0755), 0);
  EXPECT_EQ(Extract(bounds, 640, 480, "dir.bil"), 0);
  EXPECT_TRUE(FileExists("dir.hdr"));
  EXPECT_EQ(OpenFileCount(), 0);

  // A malformed source row: the rows before it stay in the raw file.
  writer::Header h = writer::GridHeader(3, 2, 8);
  // Each row is a single run of the value 5. The second is 3 cells long in a raster of 2 columns,
  // which makes it malformed, so decoding stops there and only the first row's two bytes reach the
  // raw file.
  const std::vector<Bytes> rows = {writer::RowBytes().Run(2, 5).bytes(),
                                   writer::RowBytes().Run(3, 5).bytes(),
                                   writer::RowBytes().Run(2, 5).bytes()};
  testing::WriteFile("bad.OMB", writer::BuildEncodedRaster(h, rows, false));
  MapBounds small{0, 3, 2, 0};
  EXPECT_EQ(GetImage("bad.OMB", "bad.bil", &small, 2, 3), 0);
  EXPECT_EQ(ErrorCode, 320);
  EXPECT_EQ(ReadFile("bad.bil"), (Bytes{5, 5}));
  EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(GetImageTest, MissingSourceIsReportedWithItsFullName) {
  MapBounds bounds{0, 1, 1, 0};
  EXPECT_EQ(GetImage("absent", "out.bil", &bounds, 1, 1), 0);
  EXPECT_EQ(ErrorCode, 300);
  // The name given has no extension, and the message shows it completed with .OMB and the scratch
  // directory. The source is opened before any output is created, hence no header.
  EXPECT_EQ(testing::Messages().back(), "Unable to open " + scratch_.Full("absent.OMB"));
  EXPECT_FALSE(FileExists("out.hdr"));
}

}  // namespace
}  // namespace omba
