/*
 * Checks the library's exported query calls and `trim` against small files written for each case.
 * Most rasters here are a bare header, which is enough for `IsValidFile` and `QueryImageInfo` to
 * answer -1 for yes and 0 for no. Outputs are filled with marker values before calls that must
 * fail, so that a stray write shows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "hostapi/file_table.h"
#include "hostapi/message_list.h"
#include "ombalib/ombalib.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::LibraryTest;

void WriteHeaderOnly(const std::string& path, const writer::Header& h) {
  const auto bytes = writer::EncodeHeader(h);
  testing::WriteFile(path, testing::Bytes(bytes.begin(), bytes.end()));
}

class HostQueryTest : public LibraryTest {};

TEST_F(HostQueryTest, VersionIsThirteen) { EXPECT_EQ(getOmbaVersion(), 13); }

TEST_F(HostQueryTest, OnlyEightAndSixteenBitCellsAreValid) {
  for (const unsigned bits : {4u, 8u, 12u, 16u, 32u}) {
    writer::Header h = writer::GridHeader(480, 640, 8);
    // Set after GridHeader has built a header for 8 bits, so the odd widths change this field
    // alone.
    h.cell_bits = static_cast<uint16_t>(bits);
    WriteHeaderOnly("grid.OMB", h);
    const int32_t expected = bits == 8 || bits == 16 ? -1 : 0;
    EXPECT_EQ(IsValidFile("grid"), expected) << bits;
    int32_t first = 77, columns = 77, rows = 77;
    MapBounds bounds{1, 2, 3, 4};
    EXPECT_EQ(QueryImageInfo("grid", &first, &columns, &rows, &bounds), expected) << bits;
    if (expected == 0) {
      EXPECT_EQ(first, 77);
      EXPECT_EQ(columns, 77);
      EXPECT_EQ(bounds.left, 1);
    }
  }
  // A file that is turned down is an ordinary answer: it records no message and sets no error
  // code.
  EXPECT_EQ(MessageCount(), 0u);
  EXPECT_EQ(ErrorCode, 0);
}

TEST_F(HostQueryTest, ReportsSizesAndBoundsBitForBit) {
  writer::Header h = writer::GridHeader(480, 640, 16);
  // Sizes count both ends: 469 - (-10) + 1 = 480 rows and 644 - 5 + 1 = 640 columns.
  h.first_row = -10;
  h.last_row = 469;
  h.first_column = 5;
  h.last_column = 644;
  h.top_edge = std::numeric_limits<double>::quiet_NaN();
  h.bottom_edge = -0.0;
  h.left_edge = 0.1;
  h.right_edge = std::numeric_limits<double>::infinity();
  WriteHeaderOnly("survey.dat", h);
  int32_t first = 0, columns = 0, rows = 0;
  MapBounds bounds{};
  ASSERT_EQ(QueryImageInfo("survey.dat", &first, &columns, &rows, &bounds), -1);
  // The answer is 1 although the header numbers its rows from -10 and its columns from 5.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(columns, 640);
  EXPECT_EQ(rows, 480);
  // Compared as bits because NaN is unequal to itself and -0.0 equals 0.0; a plain comparison
  // would fail on the first and miss a lost sign on the second.
  EXPECT_EQ(std::bit_cast<uint64_t>(bounds.top), std::bit_cast<uint64_t>(h.top_edge));
  EXPECT_EQ(std::bit_cast<uint64_t>(bounds.bottom), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(bounds.left, 0.1);
  EXPECT_EQ(bounds.right, h.right_edge);
}

TEST_F(HostQueryTest, InvertedNumberingIsReportedAsComputed) {
  writer::Header h = writer::GridHeader(1, 1, 8);
  h.first_row = 10;
  h.last_row = 1;
  h.first_column = 3;
  h.last_column = 3;
  WriteHeaderOnly("odd.OMB", h);
  int32_t first = 0, columns = 0, rows = 0;
  MapBounds bounds{};
  ASSERT_EQ(QueryImageInfo("odd.OMB", &first, &columns, &rows, &bounds), -1);
  // 1 - 10 + 1 = -8: the negative count is passed on, neither clamped nor refused, so callers must
  // expect it.
  EXPECT_EQ(rows, -8);
  EXPECT_EQ(columns, 1);
}

TEST_F(HostQueryTest, ShortFilesDirectoriesAndLongNamesGiveZero) {
  const auto bytes = writer::EncodeHeader(writer::GridHeader(2, 2, 8));
  // One byte short of the 128-byte header.
  testing::WriteFile("short.OMB", testing::Bytes(bytes.begin(), bytes.begin() + 127));
  EXPECT_EQ(IsValidFile("short"), 0);
  ASSERT_EQ(::mkdir("folder.OMB", 0755), 0);
  EXPECT_EQ(IsValidFile("folder.OMB"), 0);
  EXPECT_EQ(IsValidFile("missing.OMB"), 0);
  EXPECT_EQ(IsValidFile(""), 0);

  // 300 characters are cut to 255 first: that names some other file.
  const std::string long_name = std::string(250, 'L') + ".OMB" + std::string(46, 'x');
  // The cut leaves 250 Ls, ".OMB" and a single x, and no file has that name.
  EXPECT_EQ(IsValidFile(long_name.c_str()), 0);
}

TEST_F(HostQueryTest, NullPointersTouchNothing) {
  WriteHeaderOnly("grid.OMB", writer::GridHeader(2, 2, 8));
  int32_t first = 5, columns = 5, rows = 5;
  MapBounds bounds{9, 9, 9, 9};
  EXPECT_EQ(IsValidFile(nullptr), 0);
  EXPECT_EQ(QueryImageInfo(nullptr, &first, &columns, &rows, &bounds), 0);
  // One null output is enough to refuse the call, and the outputs that are valid stay as they
  // were.
  EXPECT_EQ(QueryImageInfo("grid", nullptr, &columns, &rows, &bounds), 0);
  EXPECT_EQ(QueryImageInfo("grid", &first, &columns, &rows, nullptr), 0);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(columns, 5);
  EXPECT_EQ(bounds.left, 9);
  EXPECT_EQ(GetImage(nullptr, "out.bil", &bounds, 1, 1), 0);
  EXPECT_EQ(GetImage("grid", "out.bil", nullptr, 1, 1), 0);
  // There is no result to check; the test passes by getting past this call.
  trim(nullptr, nullptr);
}

TEST_F(HostQueryTest, TrimFillsTheResultBuffer) {
  OmbaCountedString source{};
  const char text[] = "  \"name\"  ";
  // Leaves out the terminating zero: the length is 10, two blanks on either side of the six
  // characters of "name" with its quotes.
  source.length = sizeof text - 1;
  std::memcpy(source.text, text, source.length);
  OmbaCountedString result;
  // Filled with a pattern so that a length `trim` failed to set could not pass for 4.
  std::memset(&result, 0xAA, sizeof result);
  trim(&source, &result);
  ASSERT_EQ(result.length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(result.text), 4), "name");
}

}  // namespace
}  // namespace omba
