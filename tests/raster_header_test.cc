/*
 * Checks how a raster header is decoded from its 128 bytes, normalised and probed from disk.
 * Headers are built and encoded by the writer, so the decoding tests compare two separate pieces
 * of code, field by field. The normalisation tests call NormaliseHeader on a header in memory,
 * while the probe tests write small files and go through ProbeHeader, which must open, read,
 * decode and normalise in one call.
 */
#include "format/raster_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "hostapi/file_table.h"
#include "hostapi/header_probe.h"
#include "hostapi/message_list.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::LibraryTest;
using writer::EncodeHeader;
using writer::Header;

// The copy takes kHeaderSize bytes unchecked, so EncodeHeader must return at least that many.
RasterHeader Decode(const Header& header) {
  const auto bytes = EncodeHeader(header);
  uint8_t raw[kHeaderSize];
  std::memcpy(raw, bytes.data(), kHeaderSize);
  return DecodeRasterHeader(raw);
}

TEST(DecodeRasterHeader, ReadsEveryFieldLittleEndian) {
  // The values are picked to expose a wrong width, sign or byte order: 258 is 0x0102 and would
  // read as 513 with its bytes swapped, 40000 would turn negative as a signed 16-bit number, and
  // -1e300 does not fit a float.
  Header h;
  h.first_row = -3;
  h.last_row = 480;
  h.first_column = 7;
  h.last_column = -32768;
  h.top_edge = 480.25;
  h.bottom_edge = -1e300;
  h.left_edge = -0.0;
  h.right_edge = 640.5;
  h.cell_bits = 16;
  h.excluded_value = 65535;
  h.index_record = -123456789;
  h.min_value = 258;
  h.max_value = 40000;
  h.code1 = 'A';
  h.code2 = 0xFF;
  const RasterHeader d = Decode(h);
  EXPECT_EQ(d.FirstRow, -3);
  EXPECT_EQ(d.LastRow, 480);
  EXPECT_EQ(d.FirstColumn, 7);
  EXPECT_EQ(d.LastColumn, -32768);
  EXPECT_EQ(d.TopEdge, 480.25);
  EXPECT_EQ(d.BottomEdge, -1e300);
  // An equality check would not do here, because -0.0 == 0.0 holds even when the sign bit is lost.
  EXPECT_TRUE(std::signbit(d.LeftEdge));
  EXPECT_EQ(d.RightEdge, 640.5);
  EXPECT_EQ(d.CellBits, 16);
  EXPECT_EQ(d.ExcludedValue, 65535);
  EXPECT_EQ(d.IndexRecord, -123456789);
  EXPECT_EQ(d.MinValue, 258);
  EXPECT_EQ(d.MaxValue, 40000);
  EXPECT_EQ(d.Code1, 'A');
  EXPECT_EQ(d.Code2, 0xFF);
  EXPECT_EQ(ColumnCount(d), -32768 - 7 + 1);  // widened before subtracting
  // Both end rows count: 480 - (-3) + 1 = 484.
  EXPECT_EQ(RowCount(d), 484);
}

struct NormalisationCase {
  uint16_t bits, min, max;
  uint16_t want_min, want_max;
  friend std::ostream& operator<<(std::ostream& os, const NormalisationCase& c) {
    return os << c.bits << "-bit " << c.min << ".." << c.max;
  }
};

class Normalisation : public ::testing::TestWithParam<NormalisationCase> {};

// One statistic above 256 is enough to replace both: 2..257 becomes 0..255, while 3..256 stays, as
// 256 itself is still accepted. Other cell sizes keep their values, even with the minimum above
// the maximum.
TEST_P(Normalisation, EightBitStatisticsBeyond256BecomeTheFullRange) {
  const NormalisationCase& c = GetParam();
  RasterHeader h;
  h.CellBits = c.bits;
  h.MinValue = c.min;
  h.MaxValue = c.max;
  NormaliseHeader(h);
  EXPECT_EQ(h.MinValue, c.want_min);
  EXPECT_EQ(h.MaxValue, c.want_max);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Normalisation,
    ::testing::Values(
        NormalisationCase{.bits = 8, .min = 300, .max = 10, .want_min = 0, .want_max = 255},
        NormalisationCase{.bits = 8, .min = 65535, .max = 0, .want_min = 0, .want_max = 255},
        NormalisationCase{.bits = 8, .min = 3, .max = 256, .want_min = 3, .want_max = 256},
        NormalisationCase{.bits = 8, .min = 256, .max = 256, .want_min = 256, .want_max = 256},
        NormalisationCase{.bits = 8, .min = 2, .max = 257, .want_min = 0, .want_max = 255},
        NormalisationCase{.bits = 16, .min = 65535, .max = 0, .want_min = 65535, .want_max = 0},
        NormalisationCase{.bits = 12, .min = 300, .max = 400, .want_min = 300, .want_max = 400}));

TEST(Normalisation, SpaceCodesBecomeZeroOthersStay) {
  RasterHeader h;
  h.Code1 = ' ';
  h.Code2 = ' ';
  NormaliseHeader(h);
  EXPECT_EQ(h.Code1, 0);
  EXPECT_EQ(h.Code2, 0);
  h.Code1 = 'x';
  // A tab shows that only the space character is mapped to zero, not white space in general.
  h.Code2 = '\t';
  NormaliseHeader(h);
  EXPECT_EQ(h.Code1, 'x');
  EXPECT_EQ(h.Code2, '\t');
}

class ProbeHeaderTest : public LibraryTest {
 protected:
  // A keep below the encoded size cuts the file short; it must not exceed that size, or the end
  // iterator runs past the buffer.
  static void WriteHeaderFile(const std::string& path, const Header& h, size_t keep = 128) {
    const auto bytes = EncodeHeader(h);
    testing::WriteFile(path, testing::Bytes(bytes.begin(), bytes.begin() + keep));
  }
};

TEST_F(ProbeHeaderTest, AddsOmbOnlyToNamesWithoutExtension) {
  Header h = writer::GridHeader(4, 4, 8);
  WriteHeaderFile("SOIL.OMB", h);
  WriteHeaderFile("OTHER.DAT", h);
  RasterHeader out;
  EXPECT_TRUE(ProbeHeader(HostString("SOIL"), &out));
  EXPECT_TRUE(ProbeHeader(HostString("OTHER.DAT"), &out));
  EXPECT_FALSE(ProbeHeader(HostString("OTHER"), &out));
  EXPECT_FALSE(ProbeHeader(HostString("SOIL.DAT"), &out));  // never tried as SOIL.OMB
}

TEST_F(ProbeHeaderTest, NeedsAllOf128BytesButChecksNothingElse) {
  Header h = writer::GridHeader(4, 4, 12);
  h.code1 = ' ';
  WriteHeaderFile("short.OMB", h, 127);
  WriteHeaderFile("exact.OMB", h, 128);
  RasterHeader out;
  EXPECT_FALSE(ProbeHeader(HostString("short.OMB"), &out));
  ASSERT_TRUE(ProbeHeader(HostString("exact.OMB"), &out));
  EXPECT_EQ(out.CellBits, 12);
  EXPECT_EQ(out.Code1, 0);  // normalised
  // Checked after both probes, so the one that failed must have left no message or error code
  // either.
  EXPECT_EQ(MessageCount(), 0u);
  EXPECT_EQ(ErrorCode, 0);
}

TEST_F(ProbeHeaderTest, RefusesDirectoriesMissingFilesAndCutNames) {
  // Asserted, since without the folder the probe would fail merely because the name is missing.
  ASSERT_EQ(::mkdir("folder.OMB", 0755), 0);
  RasterHeader out;
  EXPECT_FALSE(ProbeHeader(HostString("folder.OMB"), &out));
  EXPECT_FALSE(ProbeHeader(HostString("missing"), &out));

  // A 78-character name without an extension would be cut to "....OMB"'s
  // first 79 characters: the probe does not open that other file.
  const std::string base(78, 'c');
  // This name has 79 characters, exactly what the 82 of base + ".OMB" would be cut to, so a probe
  // that cut the name would find a valid header here and succeed.
  WriteHeaderFile(base + ".", writer::GridHeader(1, 1, 8));
  EXPECT_FALSE(ProbeHeader(HostString(base), &out));
}

}  // namespace
}  // namespace omba
