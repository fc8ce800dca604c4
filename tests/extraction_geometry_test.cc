/*
 * Checks the arithmetic that picks source cells for an image extraction: rounding, the start and
 * step of the sampling, and the floating-point settings it runs under. The first tests call the
 * functions directly with worked values. The later ones, built only for x86 with GNU-style
 * assembly, change the x87 control word as a host program might, and put it back before they end.
 */
#include "extract/extraction_geometry.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <ostream>

#include "ombalib/ombalib.h"
#include "port/float_env.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"

namespace omba {
namespace {

struct RoundCase {
  Extended x;
  int32_t rounded;
  friend std::ostream& operator<<(std::ostream& os, const RoundCase& c) {
    return os << static_cast<double>(c.x);
  }
};

class RoundHalfEvenTable : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfEvenTable, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(GetParam().x), GetParam().rounded);
}

constexpr Extended kNan = std::numeric_limits<Extended>::quiet_NaN();
constexpr Extended kInf = std::numeric_limits<Extended>::infinity();

// Results outside 32 bits, NaN and the infinities give INT32_MIN. 2147483647.5 goes to its even
// neighbour 2147483648, which does not fit; -2147483648.5 goes to the even -2147483648, a true
// result that happens to be the same number.
INSTANTIATE_TEST_SUITE_P(
    Values, RoundHalfEvenTable,
    ::testing::Values(RoundCase{2.5L, 2}, RoundCase{3.5L, 4}, RoundCase{0.5L, 0},
                      RoundCase{-0.5L, 0}, RoundCase{-1.5L, -2}, RoundCase{1.25L, 1},
                      RoundCase{1.75L, 2}, RoundCase{-2.75L, -3},
                      RoundCase{0.49999999999999999994L, 0},  // just below a half in 64 bits
                      RoundCase{2147483647.4L, INT32_MAX}, RoundCase{2147483647.5L, INT32_MIN},
                      RoundCase{-2147483648.5L, INT32_MIN}, RoundCase{-2147483648.6L, INT32_MIN},
                      RoundCase{kNan, INT32_MIN}, RoundCase{kInf, INT32_MIN},
                      RoundCase{-kInf, INT32_MIN}, RoundCase{1e30L, INT32_MIN}));

TEST(ExtractionGeometry, TheWorkedExampleOfA640By480Raster) {
  RasterHeader h;
  h.FirstRow = h.FirstColumn = 1;
  h.LastRow = 480;
  h.LastColumn = 640;
  h.TopEdge = 480;
  h.RightEdge = 640;
  MapBounds window{0, 480, 640, 0};
  const SourceCells source = SourceCellSize(h);
  // The output cell size is taken from the window as asked for, before ClipToRaster gets to change
  // it.
  const OutputCells out = OutputCellSize(window, 256, 240);
  ClipToRaster(window, h);
  const WrittenSize written = WrittenSizeOf(window, out);
  EXPECT_EQ(written.columns, 256);
  EXPECT_EQ(written.rows, 240);
  const Sampling s = SamplingOf(h, source, out, window);
  // An output column covers 640 / 256 = 2.5 source columns, so its centre lies 1.25 from the left
  // edge. Column 1 has its centre at 1 and its edge at 0.5, hence 1.75; rows give 0.5 + 1 = 1.5
  // likewise. These values are exact in binary, so plain equality holds.
  EXPECT_EQ(s.column_start, 1.75);
  EXPECT_EQ(s.column_step, 2.5);
  EXPECT_EQ(s.row_start, 1.5);
  EXPECT_EQ(s.row_step, 2.0);
  EXPECT_EQ(Advance(s.column_start, s.column_step), 4.25);
}

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
uint16_t X87ControlWord() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetX87ControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

TEST(ExtendedPrecisionScope, SetsExtendedNearestAndRestoresTheHostsWord) {
  const uint16_t original = X87ControlWord();
  const uint16_t host =
      static_cast<uint16_t>((original & ~0x0F00u) | 0x0200u | 0x0800u);  // 53 bits, up
  SetX87ControlWord(host);
  {
    ExtendedPrecisionScope scope;
    // Bits 8 to 11 hold precision and rounding; 0x0300 means 64-bit precision and rounding to
    // nearest.
    EXPECT_EQ(X87ControlWord() & 0x0F00u, 0x0300u);
  }
  EXPECT_EQ(X87ControlWord(), host);
  SetX87ControlWord(original);
}

class HostFloatSettings : public testing::LibraryTest {};

TEST_F(HostFloatSettings, DoNotChangeWhatIsWritten) {
  // Neighbouring cells differ by 7 along a row and by 13 down a column, modulo 256, so a sample
  // taken one cell off changes the written bytes.
  const testing::Cells cells =
      testing::MakeCells(97, 131, [](int r, int c) { return (r * 13 + c * 7) % 256; });
  testing::WriteRaster("g.OMB", writer::GridHeader(97, 131, 8), cells, true);
  // A host running with 53-bit precision and upward rounding.
  const uint16_t original = X87ControlWord();
  const uint16_t hostile = static_cast<uint16_t>((original & ~0x0F00u) | 0x0200u | 0x0800u);
  for (int32_t columns = 40; columns < 400; columns += 7) {
    const auto extract = [columns](const char* dest) {
      // Built anew for each call, as GetImage gets a pointer to it and both runs must start from
      // the same window.
      MapBounds bounds{0.3, 96.1, 130.7, 0.2};
      return GetImage("g.OMB", dest, &bounds, columns, columns / 2 + 1);
    };
    ASSERT_EQ(extract("plain.bil"), -1);
    SetX87ControlWord(hostile);
    std::fesetround(FE_UPWARD);
    const int32_t result = extract("hostile.bil");
    // The normal settings come back before the assertions, because a failed ASSERT leaves the test
    // at once and would carry the upward rounding into later tests.
    std::fesetround(FE_TONEAREST);
    SetX87ControlWord(original);
    ASSERT_EQ(result, -1);
    ASSERT_EQ(testing::ReadFile("plain.bil"), testing::ReadFile("hostile.bil")) << columns;
    ASSERT_EQ(testing::ReadText("plain.hdr"), testing::ReadText("hostile.hdr")) << columns;
  }
}
#endif

}  // namespace
}  // namespace omba
