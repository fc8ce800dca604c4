// The colour step of GetImage: the ".clr" colour map built from the source's
// colour file, its order rules, when none is written, and the refusal to
// write it over the very colour file it was read from.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "format/colour_grammar.h"
#include "hostapi/file_table.h"
#include "ombalib/ombalib.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::LibraryTest;

// A 2 x 3 raster of unit cells with the given statistics.
void WriteRaster(const std::string& path, unsigned bits, uint16_t min, uint16_t max,
                 uint16_t excluded, const std::vector<std::vector<uint16_t>>& cells) {
  // Statistics and cells are set apart: the three values go into the header as given and need not
  // agree with the cells. Many cases lean on this, such as a range of 40000 to 40002 over cells
  // that hold 0 to 5.
  writer::Header h = writer::GridHeader(2, 3, bits);
  h.min_value = min;
  h.max_value = max;
  h.excluded_value = excluded;
  writer::WriteFile(path, writer::BuildRaster(h, cells, false));
}

// The same raster with fixed cells, 1 to 5 and a 0, for tests where the cells matter less than the
// statistics. Tests that compare the raw file rely on this order, row by row.
void WriteRaster(const std::string& path, unsigned bits, uint16_t min, uint16_t max,
                 uint16_t excluded) {
  WriteRaster(path, bits, min, max, excluded, {{1, 2, 3}, {4, 5, 0}});
}

// The writer's colour file records, read by the reader's grammar: every byte
// comes back exactly through the 0..999 scale, each record on its own line.
TEST(ColourFileLineTest, EveryByteComesBackThroughTheReadersScaling) {
  // All 256 records go into one text, so a record that ran into its neighbour would spoil the
  // count as well as its own values.
  std::string text;
  for (int b = 0; b <= 255; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    // A component of 1000 would fall outside the 0..999 scale that the colour file uses.
    EXPECT_LT(writer::ColourFileComponent(byte), 1000);
    // The three channels run differently so that swapped channels show up. As 37 is odd, b * 37 %
    // 256 takes each byte value once too, so blue is tested over the full range like red and
    // green. For b = 2 the record is value 1002 with red 2, green 253 and blue 74.
    text += writer::ColourFileLine(static_cast<uint32_t>(1000 + b), byte, uint8_t(255 - b),
                                   uint8_t(b * 37 % 256));
  }
  // The parser pulls its input in chunks. The lambda hands over the whole text once and then an
  // empty chunk, which stands for the end of the input; without the flag it would deliver the same
  // text again and again.
  bool given = false;
  const auto entries = ParseColourRecords([&] {
    std::vector<uint8_t> chunk;
    if (!given) chunk.assign(text.begin(), text.end());
    given = true;
    return chunk;
  });
  ASSERT_TRUE(entries.has_value());
  // This has to be an ASSERT, because the loop below indexes entries 0 to 255 without checking.
  ASSERT_EQ(entries->size(), 256u);
  for (int b = 0; b <= 255; ++b) {
    const ColourEntry& e = (*entries)[static_cast<size_t>(b)];
    EXPECT_EQ(e.value, 1000 + b);
    EXPECT_EQ(e.red, b);
    EXPECT_EQ(e.green, 255 - b);
    EXPECT_EQ(e.blue, b * 37 % 256);
  }
}

// The whole raster, cell for cell.
int32_t ExtractAll(const std::string& source, const std::string& destination) {
  // The bounds are left 0, top 2, right 3, bottom 0, and the size asked for is 3 columns by 2
  // rows, so one output cell falls on each unit cell of the source. The result is -1 on success
  // and 0 on failure.
  MapBounds bounds{0, 2, 3, 0};
  return GetImage(source.c_str(), destination.c_str(), &bounds, 3, 2);
}

// --- The lines of the colour map ------------------------------------------------

struct MapCase {
  // Becomes part of the gtest test name, so it has to be unique in the table and made of letters
  // and digits only.
  const char* name;
  unsigned bits;
  // Written into the raster's header; the order rules compare these numbers, not the cells.
  uint16_t min, max, excluded;
  // Components here are on the 0..999 scale, while those in the map below are bytes from 0 to 255.
  std::string colours;  // the source's colour file
  std::string map;      // the ".clr" written
  // Lets gtest print a case by its name in place of a dump of the struct's bytes.
  friend std::ostream& operator<<(std::ostream& os, const MapCase& c) { return os << c.name; }
};

// One instance per entry of kMapCases; the file names can be the same in each because a test works
// in the fixture's scratch folder.
class ColourMapLines : public LibraryTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ColourMapLines, FollowTheOrderRules) {
  const MapCase& c = GetParam();
  // The names tie the steps together: the source soil.OMB takes its colours from soil.clr, and the
  // destination out.bil puts its map in out.clr.
  WriteRaster("soil.OMB", c.bits, c.min, c.max, c.excluded);
  testing::WriteTextFile("soil.clr", c.colours);
  ASSERT_EQ(ExtractAll("soil.OMB", "out.bil"), -1);
  // Checked apart from the text because NothingInRangeLeavesEmptyMap expects a map that exists but
  // is empty. That differs from a source without colour records, for which no map is written.
  ASSERT_TRUE(testing::FileExists("out.clr"));
  EXPECT_EQ(testing::ReadText("out.clr"), c.map);
}

// Value 0 has no record here, so where 0 is the excluded value below the range its line comes out
// black, as in "   0   0   0   0".
const char kRedAndGreen[] = "1 999 0 0\r\n3 0 999 0\r\n";
// A different colour on each side of the 8-bit limit: red for 1, green for 255, blue for 256 and
// white for 257. The colour in a map line thus tells which record it came from.
const char kLimitColours[] = "1 999 0 0\r\n255 0 999 0\r\n256 0 0 999\r\n257 999 999 999\r\n";

// A map holds the excluded value first if it is below MinValue, then the range in rising order,
// then the excluded value if it is above MaxValue. Values in the range whose bytes are all 0 get
// no line, but an excluded value outside it keeps its line even when black. Black is judged after
// scaling: 4 becomes 1 and 3 becomes 0, so "4 3 3 3" is dropped while "5 4 0 0" stays. Numbers are
// right-aligned in four places and 12345 simply widens its field.
const MapCase kMapCases[] = {
    {.name = "ExcludedBelowRange",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 0,
     .colours = kRedAndGreen,
     .map = "   0   0   0   0\r\n   1 255   0   0\r\n   3   0 255   0\r\n"},
    {.name = "ExcludedAboveRange",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 255,
     .colours = kRedAndGreen,
     .map = "   1 255   0   0\r\n   3   0 255   0\r\n 255   0   0   0\r\n"},
    {.name = "ExcludedBeyondEightBits",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 300,
     .colours = kRedAndGreen,
     .map = "   1 255   0   0\r\n   3   0 255   0\r\n"},
    {.name = "ExcludedAboveRangeSixteenBits",
     .bits = 16,
     .min = 1,
     .max = 200,
     .excluded = 300,
     .colours = std::string(kRedAndGreen) + "300 0 0 999\r\n",
     .map = "   1 255   0   0\r\n   3   0 255   0\r\n 300   0   0 255\r\n"},
    {.name = "ExcludedInsideRangeIsLikeAnyValue",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 2,
     .colours = kRedAndGreen,
     .map = "   1 255   0   0\r\n   3   0 255   0\r\n"},
    {.name = "BlackInsideRangeLeftOutExcludedNot",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 0,
     .colours = "2 0 0 0\r\n4 3 3 3\r\n5 4 0 0\r\n0 999 0 0\r\n",
     .map = "   0 255   0   0\r\n   5   1   0   0\r\n"},
    {.name = "UnsignedComparisons",
     .bits = 16,
     .min = 40000,
     .max = 40002,
     .excluded = 65535,
     .colours = "40001 999 0 0\r\n65535 0 0 999\r\n30000 999 999 999\r\n-1 999 999 999\r\n",
     .map = "40001 255   0   0\r\n65535   0   0 255\r\n"},
    {.name = "ValuesFillAndWidenTheirField",
     .bits = 16,
     .min = 999,
     .max = 12345,
     .excluded = 999,
     .colours = "1000 999 999 999\r\n12345 4 500 999\r\n",
     .map = "1000 255 255 255\r\n12345   1 128 255\r\n"},
    {.name = "NothingInRangeLeavesEmptyMap",
     .bits = 8,
     .min = 10,
     .max = 20,
     .excluded = 15,
     .colours = "1 999 999 999\r\n30 999 0 0\r\n",
     .map = ""},
    // An inverted range has no values; the excluded value is both below and above it.
    {.name = "InvertedRange",
     .bits = 8,
     .min = 10,
     .max = 5,
     .excluded = 7,
     .colours = "7 999 0 0\r\n",
     .map = "   7 255   0   0\r\n   7 255   0   0\r\n"},
    // 8-bit rasters at the limit of their values, as they are today: the
    // excluded value is never normalised and gets its line above the range
    // only below 256, while MinValue and MaxValue are reset to 0..255 only
    // beyond 256, so a MaxValue of 256 still writes a line for 256.
    {.name = "EightBitExcluded255AboveRange",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 255,
     .colours = kLimitColours,
     .map = "   1 255   0   0\r\n 255   0 255   0\r\n"},
    {.name = "EightBitExcluded256AboveRangeLeftOut",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 256,
     .colours = kLimitColours,
     .map = "   1 255   0   0\r\n"},
    {.name = "EightBitExcluded257AboveRangeLeftOut",
     .bits = 8,
     .min = 1,
     .max = 5,
     .excluded = 257,
     .colours = kLimitColours,
     .map = "   1 255   0   0\r\n"},
    {.name = "EightBitExcluded256InsideRangeEndingAt256",
     .bits = 8,
     .min = 1,
     .max = 256,
     .excluded = 256,
     .colours = kLimitColours,
     .map = "   1 255   0   0\r\n 255   0 255   0\r\n 256   0   0 255\r\n"},
    {.name = "EightBitExcluded256AboveNormalisedRange",
     .bits = 8,
     .min = 1,
     .max = 257,
     .excluded = 256,
     .colours = kLimitColours,
     .map = "   1 255   0   0\r\n 255   0 255   0\r\n"},
    {.name = "EightBitExcluded256AloneInRange256",
     .bits = 8,
     .min = 256,
     .max = 256,
     .excluded = 256,
     .colours = kLimitColours,
     .map = " 256   0   0 255\r\n"},
    {.name = "SixteenBitExcluded256AboveRange",
     .bits = 16,
     .min = 1,
     .max = 5,
     .excluded = 256,
     .colours = kLimitColours,
     .map = "   1 255   0   0\r\n 256   0   0 255\r\n"},
};

// The suffix comes from the case's name, so a failure reads as ExcludedBelowRange and not as an
// index.
INSTANTIATE_TEST_SUITE_P(Cases, ColourMapLines, ::testing::ValuesIn(kMapCases),
                         [](const auto& c) { return std::string(c.param.name); });

// --- No colour map ---------------------------------------------------------------

class ColourMapTest : public LibraryTest {};

// Four kinds of source without colour records must still give a successful extraction, with the
// map neither created nor touched.
TEST_F(ColourMapTest, NoColoursLeaveAnExistingMapAlone) {
  struct Case {
    const char* name;
    // Tells an absent colour file from an empty one, which the text alone could not.
    bool colour_file;
    std::string colours;
  };
  // Byte 26 ends the text, so the valid record after it must not count. Its literal is split in
  // two because "\x1a1" would be read as one longer hex escape that swallows the digit 1.
  const Case cases[] = {{"missing", false, ""},
                        {"empty", true, ""},
                        {"blanks only", true, " \r\n\t\n"},
                        {"ended by byte 26", true,
                         "\x1a"
                         "1 999 0 0\r\n"}};
  WriteRaster("soil.OMB", 8, 1, 5, 0);
  for (const Case& c : cases) {
    // All rounds share one scratch folder, so the previous round's colour file has to go before
    // this one is set up.
    std::filesystem::remove("soil.clr");
    if (c.colour_file) testing::WriteTextFile("soil.clr", c.colours);
    // Both files are laid down afresh in each round, since the extraction replaces the raw file.
    testing::WriteTextFile("kept.clr", "old map\r\n");
    testing::WriteTextFile("kept.bil", "old raw");
    EXPECT_EQ(ExtractAll("soil.OMB", "kept.bil"), -1) << c.name;
    EXPECT_EQ(testing::ReadText("kept.clr"), "old map\r\n") << c.name;
    // Six 8-bit cells make 6 bytes, against 7 in "old raw", so the size shows that the raw file
    // really was replaced while the map was left alone.
    EXPECT_EQ(testing::ReadFile("kept.bil").size(), 6u) << c.name;
    EXPECT_EQ(ExtractAll("soil.OMB", "new.bil"), -1) << c.name;
    EXPECT_FALSE(testing::FileExists("new.clr")) << c.name;
    EXPECT_TRUE(testing::FileExists("new.hdr")) << c.name;
  }
  EXPECT_TRUE(testing::Messages().empty());
  EXPECT_EQ(ErrorCode, 0);
}

// --- Failures ----------------------------------------------------------------------

// The colour map of the same folder and base name as the source would be the
// source's own colour file: it is refused, and that file stays as it was.
TEST_F(ColourMapTest, NeverOverwritesTheSourceColourFile) {
  const std::string colours = "1 999 0 0\r\n3 0 999 0\r\n";
  // Needed by the destination "./sub/../soil.img", which resolves only if sub exists, and by the
  // last extraction of this test.
  std::filesystem::create_directory("sub");
  WriteRaster("soil.OMB", 8, 1, 5, 0);
  testing::WriteTextFile("soil.clr", colours);
  const std::string message = "Attempt to REWRITE open file - " + scratch_.Full("soil.clr");
  struct Case {
    std::string source, destination, raw;
  };
  // Different spellings of one clash: with or without extension, through a detour, and as full
  // paths. Each destination's map resolves to soil.clr in the scratch folder.
  const Case cases[] = {{"soil.OMB", "soil.bil", "soil.bil"},
                        {"soil", "soil.bil", "soil.bil"},
                        {"soil.OMB", "soil", "soil"},
                        {"soil.OMB", "./sub/../soil.img", "soil.img"},
                        {scratch_.Full("soil.OMB"), scratch_.Full("soil.bil"), "soil.bil"}};
  // Messages pile up over the calls, so each refusal must raise the count by exactly one.
  size_t messages = 0;
  for (const Case& c : cases) {
    const std::string label = c.source + " -> " + c.destination;
    // Removed so that the header found after the call is the one this case wrote.
    std::filesystem::remove("soil.hdr");
    EXPECT_EQ(ExtractAll(c.source, c.destination), 0) << label;
    EXPECT_EQ(ErrorCode, 311) << label;
    ASSERT_EQ(testing::Messages().size(), ++messages) << label;
    EXPECT_EQ(testing::Messages().back(), message) << label;
    EXPECT_EQ(testing::ReadText("soil.clr"), colours) << label;
    EXPECT_TRUE(testing::FileExists("soil.hdr")) << label;  // written before the colour step
    // The raw file comes after the colour step, so a refusal leaves none behind.
    EXPECT_FALSE(testing::FileExists(c.raw)) << label;
    EXPECT_EQ(OpenFileCount(), 0) << label;
  }

  // Another folder, the same base name: an ordinary colour map.
  ASSERT_EQ(ExtractAll("soil.OMB", "sub/soil.bil"), -1);
  // The call succeeds after five refusals, so they leave nothing behind that blocks later work on
  // the same source.
  EXPECT_EQ(testing::ReadText("sub/soil.clr"),
            "   0   0   0   0\r\n   1 255   0   0\r\n   3   0 255   0\r\n");
  EXPECT_EQ(testing::ReadText("soil.clr"), colours);
}

// Another name of the same file (here a link) is the same colour file too.
TEST_F(ColourMapTest, NeverOverwritesTheSourceColourFileThroughALink) {
  const std::string colours = "1 999 0 0\r\n";
  std::filesystem::create_directory("out");
  WriteRaster("soil.OMB", 8, 1, 5, 0);
  testing::WriteTextFile("soil.clr", colours);
  // The link's target is relative to the link's own folder, hence the "../". Since the base names
  // map and soil differ, comparing names could not find this clash; only the identity of the file
  // can.
  std::filesystem::create_symlink("../soil.clr", "out/map.clr");
  EXPECT_EQ(ExtractAll("soil.OMB", "out/map.bil"), 0);
  EXPECT_EQ(ErrorCode, 311);
  // The message names the path that was to be written, not the file the link leads to.
  EXPECT_EQ(testing::Messages().back(),
            "Attempt to REWRITE open file - " + scratch_.Full("out/map.clr"));
  EXPECT_EQ(testing::ReadText("soil.clr"), colours);
  EXPECT_EQ(OpenFileCount(), 0);
}

// A colour file that does not exist is no input: its name may be written.
TEST_F(ColourMapTest, RawFileMayTakeTheNameOfAMissingColourFile) {
  // No soil.clr is written first, so there are no colours, no map is due, and the raw file can
  // take that name. Its bytes are the six cells row by row.
  WriteRaster("soil.OMB", 8, 1, 5, 0);
  EXPECT_EQ(ExtractAll("soil.OMB", "soil.clr"), -1);
  EXPECT_EQ(testing::ReadFile("soil.clr"), (testing::Bytes{1, 2, 3, 4, 5, 0}));
  EXPECT_TRUE(testing::Messages().empty());
}

TEST_F(ColourMapTest, MalformedColourFileFailsTheCallAndClosesEverything) {
  WriteRaster("soil.OMB", 8, 1, 5, 0);
  // The first record is valid and the second line is not, so the failure comes in the middle of
  // parsing, after a colour has already been read.
  testing::WriteTextFile("soil.clr", "1 999 0 0\r\n; the rest is green\r\n");
  testing::WriteTextFile("out.clr", "old map\r\n");
  // Counted before the call so that the comparison also covers descriptors the library's own file
  // table might not know of.
  const int descriptors = testing::OpenDescriptorCount();
  EXPECT_EQ(ExtractAll("soil.OMB", "out.bil"), 0);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
  EXPECT_EQ(OpenFileCount(), 0);
  // The old map survives because the colour file is parsed in full before the map is opened for
  // writing.
  EXPECT_EQ(testing::ReadText("out.clr"), "old map\r\n");
  EXPECT_FALSE(testing::FileExists("out.bil"));
  EXPECT_TRUE(testing::Messages().empty());  // an IoError is recorded nowhere
}

TEST_F(ColourMapTest, UncreatableColourMapFailsAfterTheHeader) {
  WriteRaster("soil.OMB", 8, 1, 5, 0);
  testing::WriteTextFile("soil.clr", "1 999 0 0\r\n");
  // A directory of that name cannot be opened as a file for writing, which forces the failure
  // without relying on permissions.
  std::filesystem::create_directory("out.clr");
  const int descriptors = testing::OpenDescriptorCount();
  EXPECT_EQ(ExtractAll("soil.OMB", "out.bil"), 0);
  EXPECT_EQ(ErrorCode, 310);
  EXPECT_EQ(testing::Messages(),
            std::vector<std::string>{"Unable to create " + scratch_.Full("out.clr")});
  // The header is complete although the call failed. It has no nbits line for 8-bit cells, unlike
  // the 16-bit header in the whole extraction below.
  EXPECT_EQ(
      testing::ReadText("out.hdr"),
      "nrows 2\r\nncols 3\r\nulxmap 0\r\nulymap 2\r\nxdim        1.000\r\nydim        1.000\r\n");
  EXPECT_FALSE(testing::FileExists("out.bil"));
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

// --- One whole extraction ------------------------------------------------------------

TEST_F(ColourMapTest, WholeExtractionByteForByte) {
  WriteRaster("dem.OMB", 16, 1, 300, 65535, {{1, 300, 65535}, {0, 2, 40000}});
  // The records are deliberately out of order: the map must come out by value. 2 lies in the range
  // 1 to 300 but is black, so it gets no line, and the excluded 65535 follows the range.
  testing::WriteTextFile("dem.clr", "300 999 500 0\r\n1 4 4 4\r\n65535 0 0 999\r\n2 0 0 0\r\n");
  MapBounds bounds{0, 2, 3, 0};
  ASSERT_EQ(GetImage("dem.OMB", "view.bil", &bounds, 3, 2), -1);
  // The bounds go in by pointer, so the call could change them; a request that already fits the
  // raster comes back as it was.
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.top, 2);
  EXPECT_EQ(bounds.right, 3);
  EXPECT_EQ(bounds.bottom, 0);
  EXPECT_EQ(testing::ReadText("view.hdr"),
            "nrows 2\r\nncols 3\r\nnbits 16\r\nulxmap 0\r\nulymap 2\r\n"
            "xdim        1.000\r\nydim        1.000\r\n");
  EXPECT_EQ(testing::ReadText("view.clr"),
            "   1   1   1   1\r\n 300 255 128   0\r\n65535   0   0 255\r\n");
  // Cells are two bytes, low byte first: 300 is 0x012C and gives 2C 01, 40000 is 0x9C40 and gives
  // 40 9C. The cells 0 and 40000 lie outside the statistics and are still copied unchanged.
  EXPECT_EQ(testing::ReadFile("view.bil"), (testing::Bytes{0x01, 0x00, 0x2C, 0x01, 0xFF, 0xFF, 0x00,
                                                           0x00, 0x02, 0x00, 0x40, 0x9C}));
  EXPECT_TRUE(testing::Messages().empty());
}

}  // namespace
}  // namespace omba
