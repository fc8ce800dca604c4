// Copies of GDAL datasets (built in GDAL's MEM driver) written by the copy
// that the driver's CreateCopy and `omba pack` share, read back by the
// library's GetImage, which shares no code with the writer: the cells, the
// edges, the excluded value, the colours; and every failure and cancellation
// leaves the folder as it was (the refusals are gdal_copy_test.py's).
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format/raster_header.h"
#include "omba_copy.h"
#include "omba_create_copy.h"
#include "ombalib/ombalib.h"
#include "support/test_support.h"

namespace omba {
namespace {

using testing::Bytes;
using testing::FileExists;
using testing::ReadFile;
using testing::ReadText;

// GDAL's drivers registered once, and released at the end so that the leak
// checker of the sanitize preset sees only what the tests leave.
class GdalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { GDALAllRegister(); }
  void TearDown() override { GDALDestroy(); }
};
const auto* const kGdal = ::testing::AddGlobalTestEnvironment(new GdalEnvironment);

using Dataset = std::unique_ptr<GDALDataset>;
using Grid = std::vector<std::vector<int>>;

// A MEM dataset of `cells` (top row first) in `type`, on 30 m cells from
// (500000, 4200000) unless `gt` is empty, which leaves it without one.
Dataset Mem(const Grid& cells, GDALDataType type,
            std::vector<double> gt = {500000, 30, 0, 4200000, 0, -30}, int bands = 1) {
  const int rows = int(cells.size()), cols = int(cells[0].size());
  Dataset ds(
      GetGDALDriverManager()->GetDriverByName("MEM")->Create("", cols, rows, bands, type, nullptr));
  if (!gt.empty()) ds->SetGeoTransform(gt.data());
  std::vector<int> flat;
  for (const auto& row : cells) flat.insert(flat.end(), row.begin(), row.end());
  for (int b = 1; b <= bands; ++b) {
    EXPECT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, cols, rows, flat.data(), cols, rows,
                                             GDT_Int32, 0, 0, nullptr),
              CE_None);
  }
  return ds;
}

Grid Ramp(int rows, int cols, int scale) {
  Grid g(static_cast<size_t>(rows), std::vector<int>(static_cast<size_t>(cols)));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) g[size_t(r)][size_t(c)] = ((r * cols + c) * scale) % 65536;
  }
  return g;
}

const gdal::CopyTarget kTarget{"r.OMB", "r.clr", "r.prj"};

// The folder's files, staging names included.
std::set<std::string> Files(const std::string& folder) {
  const std::vector<std::string> names = testing::FolderListing(folder);
  return {names.begin(), names.end()};
}

// The copy with GDAL's messages kept from the console; the last one is
// then CPLGetLastErrorMsg().
bool Copy(GDALDataset& source, const gdal::CopyOptions& options = {},
          const gdal::CopyTarget& target = kTarget) {
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLErrorReset();
  const bool ok = gdal::CopyToRaster(source, target, options, nullptr);
  CPLPopErrorHandler();
  return ok;
}

RasterHeader HeaderOf(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  uint8_t header[kHeaderSize];
  std::copy(bytes.begin(), bytes.begin() + kHeaderSize, header);
  RasterHeader h = DecodeRasterHeader(header);
  NormaliseHeader(h);
  return h;
}

// How every reader (the tool's ".hdr", the driver) tells no-data.
std::optional<int> NoDataOf(const RasterHeader& h) {
  if (h.ExcludedValue < h.MinValue || h.ExcludedValue > h.MaxValue) return h.ExcludedValue;
  return std::nullopt;
}

// The whole raster through GetImage at its own size, as cells.
Grid ExtractAll(const std::string& raster, int rows, int cols, bool sixteen_bit) {
  int32_t first = 0, qcols = 0, qrows = 0;
  MapBounds bounds{};
  EXPECT_EQ(QueryImageInfo(raster.c_str(), &first, &qcols, &qrows, &bounds), -1);
  EXPECT_EQ(GetImage(raster.c_str(), "out.bil", &bounds, cols, rows), -1);
  const Bytes raw = ReadFile("out.bil");
  Grid g(static_cast<size_t>(rows), std::vector<int>(static_cast<size_t>(cols)));
  for (size_t i = 0; i < size_t(rows * cols); ++i) {
    g[i / size_t(cols)][i % size_t(cols)] =
        sixteen_bit ? raw.at(2 * i) | raw.at(2 * i + 1) << 8 : raw.at(i);
  }
  return g;
}

// The header's CreationDate (MM/DD/YY at offset 72) is today's in UTC, or
// yesterday's for a test that ran across midnight.
bool StampedToday(const Bytes& raster) {
  const std::string stamp(raster.begin() + 72, raster.begin() + 80);
  const auto now = std::chrono::system_clock::now();
  for (const auto when : {now, now - std::chrono::hours(24)}) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
    char text[16];
    std::snprintf(text, sizeof text, "%02u/%02u/%02d", unsigned(day.month()), unsigned(day.day()),
                  int(day.year()) % 100);
    if (stamp == text) return true;
  }
  ADD_FAILURE() << "stamped " << stamp;
  return false;
}

class GdalCopyTest : public testing::LibraryTest {};

// What the format cannot hold is refused through each way in, in one table:
// tests/gdal/gdal_copy_test.py (REFUSALS).

// What GetImage reads back: the cells, the edges, and no-data exactly when
// the source had it, whatever the cells' range.
TEST_F(GdalCopyTest, GetImageReadsBackTheCellsEdgesAndNoData) {
  struct Case {
    const char* name;
    Grid cells;
    GDALDataType type;
    std::optional<double> nodata;
    bool index;
    RasterHeader expected;  // only ExcludedValue, MinValue, MaxValue
  };
  const auto stats = [](uint16_t excluded, uint16_t min, uint16_t max) {
    RasterHeader h;
    h.ExcludedValue = excluded;
    h.MinValue = min;
    h.MaxValue = max;
    return h;
  };
  const Case cases[] = {
      {"8-bit, no-data 0", {{0, 3, 7}, {200, 0, 9}}, GDT_Byte, 0.0, true, stats(0, 3, 200)},
      {"8-bit, no-data 255 below", {{0, 3}, {255, 9}}, GDT_Byte, 255.0, false, stats(255, 0, 9)},
      {"16-bit ramp, no no-data", Ramp(7, 9, 1021), GDT_UInt16, {}, true, stats(1, 0, 62 * 1021)},
      {"Int16 without negatives", {{0, 32767}, {12, 5}}, GDT_Int16, {}, false, stats(1, 0, 32767)},
      {"one value, no no-data", {{4, 4}, {4, 4}}, GDT_Byte, {}, true, stats(4, 4, 4)},
      {"two adjacent values, no no-data", {{4, 5}, {5, 4}}, GDT_Byte, {}, true, stats(4, 4, 5)},
      {"every cell no-data 0", {{0, 0}}, GDT_Byte, 0.0, true, stats(0, 1, 0)},
      {"every cell no-data 65535",
       {{65535}},
       GDT_UInt16,
       65535.0,
       true,
       stats(65535, 65535, 65534)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset source = Mem(c.cells, c.type);
    if (c.nodata) source->GetRasterBand(1)->SetNoDataValue(*c.nodata);
    gdal::CopyOptions options;
    options.row_index = c.index;
    ASSERT_TRUE(Copy(*source, options)) << CPLGetLastErrorMsg();
    EXPECT_EQ(Files("."), (std::set<std::string>{"r.OMB"}));

    const RasterHeader h = HeaderOf("r.OMB");
    EXPECT_EQ(h.ExcludedValue, c.expected.ExcludedValue);
    EXPECT_EQ(h.MinValue, c.expected.MinValue);
    EXPECT_EQ(h.MaxValue, c.expected.MaxValue);
    EXPECT_EQ(NoDataOf(h), c.nodata ? std::optional<int>(int(*c.nodata)) : std::nullopt);
    EXPECT_EQ(h.IndexRecord != 0, c.index);
    EXPECT_EQ(h.CellBits, c.type == GDT_Byte ? 8 : 16);
    EXPECT_TRUE(StampedToday(ReadFile("r.OMB")));

    const int rows = int(c.cells.size()), cols = int(c.cells[0].size());
    EXPECT_EQ(h.LeftEdge, 500000);
    EXPECT_EQ(h.TopEdge, 4200000);
    EXPECT_EQ(h.RightEdge, 500000 + 30 * cols);
    EXPECT_EQ(h.BottomEdge, 4200000 - 30 * rows);
    EXPECT_EQ(ExtractAll("r.OMB", rows, cols, h.CellBits == 16), c.cells);
    std::filesystem::remove("r.OMB");
    for (const char* out : {"out.bil", "out.hdr", "out.clr"}) std::filesystem::remove(out);
  }
}

// A no-data the raster cannot keep as it is, one no cell can hold (a DEM's
// -32768) or one among the other cells' values, is no refusal: its cells
// become the top value of the cells, the excluded value, and a warning
// says so. The cells read back with the voids as that value and no-data.
TEST_F(GdalCopyTest, ANoDataTheRasterCannotKeepBecomesTheTopValue) {
  struct Case {
    const char* name;
    Grid cells;
    GDALDataType type;
    double nodata;
    std::optional<uint32_t> excluded;  // asked for
    uint16_t chosen;
    uint16_t min, max;
    const char* note;
  };
  const Case cases[] = {
      {"Int16 voids",
       {{-32768, 120}, {2001, -32768}},
       GDT_Int16,
       -32768,
       {},
       65535,
       120,
       2001,
       "the no-data value -32768 : no 16-bit unsigned cell holds it, so its 2 cells are written "
       "as 65535, the excluded value (the top value of 16-bit cells)"},
      {"every cell a void",
       {{-9999, -9999}},
       GDT_Int16,
       -9999,
       {},
       65535,
       65535,
       65534,
       "so its 2 cells are written as 65535, the excluded value (the top value of 16-bit cells)"},
      {"a no-data among 8-bit values",
       {{1, 5}, {9, 5}},
       GDT_Byte,
       5,
       {},
       255,
       1,
       9,
       "the no-data value 5 : it lies between the smallest and largest other cells (1 and 9), "
       "where an OMBA raster's excluded value reads back as a value, so its 2 cells are written "
       "as 255, the excluded value (the top value of 8-bit cells)"},
      {"the excluded value asked for",
       {{-32768, 7}, {8, 9}},
       GDT_Int16,
       -32768,
       1000,
       1000,
       7,
       9,
       "the no-data value -32768 : the excluded value asked for is another, so its 1 cell is "
       "written as 1000, the excluded value (the excluded value asked for)"},
      {"a no-data cell value replaced by the one asked for",
       {{5, 7}, {8, 9}},
       GDT_Byte,
       5,
       200,
       200,
       7,
       9,
       "the no-data value 5 : the excluded value asked for is another, so its 1 cell is written "
       "as 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset source = Mem(c.cells, c.type);
    source->GetRasterBand(1)->SetNoDataValue(c.nodata);
    gdal::CopyOptions options;
    options.excluded = c.excluded;
    ASSERT_TRUE(Copy(*source, options)) << CPLGetLastErrorMsg();
    EXPECT_EQ(CPLGetLastErrorType(), CE_Warning);
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find(c.note), std::string::npos)
        << CPLGetLastErrorMsg();
    const RasterHeader h = HeaderOf("r.OMB");
    EXPECT_EQ(h.ExcludedValue, c.chosen);
    EXPECT_EQ(h.MinValue, c.min);
    EXPECT_EQ(h.MaxValue, c.max);
    EXPECT_EQ(NoDataOf(h), int(c.chosen));
    Grid expected = c.cells;
    for (auto& row : expected) {
      for (int& cell : row) cell = cell == c.nodata ? c.chosen : cell;
    }
    const int rows = int(c.cells.size()), cols = int(c.cells[0].size());
    EXPECT_EQ(ExtractAll("r.OMB", rows, cols, h.CellBits == 16), expected);
    std::filesystem::remove("r.OMB");
  }
}

TEST_F(GdalCopyTest, WithoutAGeotransformTheGridHasUnitCellsFromTheOrigin) {
  Dataset source = Mem(Ramp(3, 4, 1), GDT_Byte, {});
  ASSERT_TRUE(Copy(*source)) << CPLGetLastErrorMsg();
  const RasterHeader h = HeaderOf("r.OMB");
  EXPECT_EQ(h.LeftEdge, 0);
  EXPECT_EQ(h.BottomEdge, 0);
  EXPECT_EQ(h.RightEdge, 4);
  EXPECT_EQ(h.TopEdge, 3);
  EXPECT_EQ(ExtractAll("r.OMB", 3, 4, false), Ramp(3, 4, 1));
}

// The colour table becomes the colour file, and the extraction's colour map
// gives back exactly the table's bytes; the no-data value's transparent
// entry (as GDAL makes it) is no loss worth a warning.
TEST_F(GdalCopyTest, TheColourTableComesBackByteForByteThroughTheExtraction) {
  Grid cells(16, std::vector<int>(16));
  for (int v = 0; v < 256; ++v) cells[size_t(v / 16)][size_t(v % 16)] = v;
  Dataset source = Mem(cells, GDT_Byte);
  GDALColorTable table;
  for (int v = 0; v < 256; ++v) {
    const GDALColorEntry e{short(v), short(255 - v), short(v * 37 % 256), short(v == 0 ? 0 : 255)};
    table.SetColorEntry(v, &e);
  }
  source->GetRasterBand(1)->SetColorTable(&table);
  source->GetRasterBand(1)->SetNoDataValue(0);
  ASSERT_TRUE(Copy(*source)) << CPLGetLastErrorMsg();
  EXPECT_EQ(CPLGetLastErrorType(), CE_None) << CPLGetLastErrorMsg();
  ExtractAll("r.OMB", 16, 16, false);
  std::string expected;
  for (int v = 0; v < 256; ++v) {
    char line[32];
    std::snprintf(line, sizeof line, "%4d%4d%4d%4d\r\n", v, v, 255 - v, v * 37 % 256);
    expected += line;
  }
  EXPECT_EQ(ReadText("out.clr"), expected);
}

// Failures found only while encoding, and cancellation, leave nothing new
// and the earlier raster of that name as it was.
TEST_F(GdalCopyTest, FailuresWhileWritingLeaveTheEarlierFilesAsTheyWere) {
  Dataset source = Mem(Ramp(20, 20, 7919), GDT_UInt16);
  GDALColorTable table;  // so that a colour file is staged too
  for (int v = 0; v < 4; ++v) {
    const GDALColorEntry e{255, short(v), 0, 255};
    table.SetColorEntry(v, &e);
  }
  source->GetRasterBand(1)->SetColorTable(&table);
  testing::WriteTextFile("r.OMB", "an earlier raster");
  int calls = 0;
  gdal::CopyOptions cancel_at_third;
  cancel_at_third.progress = [](double, const char*, void* data) {
    return ++*static_cast<int*>(data) < 3 ? TRUE : FALSE;
  };
  cancel_at_third.progress_data = &calls;
  gdal::CopyOptions too_small;
  too_small.largest_file = 300;
  const std::pair<gdal::CopyOptions, const char*> cases[] = {
      {cancel_at_third, "cancelled through the progress callback"},
      {too_small, "it would be larger than 300 bytes, the most a raster's 32-bit offsets reach"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(Copy(*source, options));
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find(message), std::string::npos)
        << CPLGetLastErrorMsg();
    EXPECT_EQ(Files("."), (std::set<std::string>{"r.OMB"}));
    EXPECT_EQ(ReadText("r.OMB"), "an earlier raster");
  }
  EXPECT_EQ(CPLGetLastErrorNo(), CPLE_NotSupported);
  EXPECT_EQ(calls, 3);
}

// When the raster cannot be put in place, its side files, already renamed
// onto the earlier ones, are put back: the set on disk is the earlier one.
TEST_F(GdalCopyTest, ARasterThatCannotBePutInPlaceTakesItsSideFilesBack) {
  Dataset source = Mem(Ramp(4, 4, 3), GDT_Byte, {500000, 30, 0, 4200000, 0, -30});
  GDALColorTable table;
  const GDALColorEntry red{255, 0, 0, 255};
  for (int v = 0; v < 4; ++v) table.SetColorEntry(v, &red);
  source->GetRasterBand(1)->SetColorTable(&table);
  OGRSpatialReference utm;
  utm.importFromEPSG(32633);
  source->SetSpatialRef(&utm);
  testing::WriteTextFile("r.clr", "the earlier colours");
  std::filesystem::create_directory("r.OMB");  // a rename onto it fails
  testing::WriteTextFile("r.OMB/inside", "kept");
  EXPECT_FALSE(Copy(*source));
  EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("r.OMB : cannot be put in place ("),
            std::string::npos)
      << CPLGetLastErrorMsg();
  EXPECT_EQ(Files("."), (std::set<std::string>{"r.OMB", "r.clr"}));
  EXPECT_EQ(ReadText("r.clr"), "the earlier colours");
  EXPECT_EQ(ReadText("r.OMB/inside"), "kept");
}

// A row index that would carry the file past the largest size, or whose
// 16-bit entries cannot hold a row's length, is left out with a warning; the
// raster is still written.
TEST_F(GdalCopyTest, AnIndexThatCannotBeWrittenIsLeftOutWithAWarning) {
  Grid noise(1, std::vector<int>(32767));  // no two neighbours alike: literals only
  for (size_t c = 0; c < noise[0].size(); ++c) noise[0][c] = int(c * 40503 % 65536);
  gdal::CopyOptions small;
  small.largest_file = 128 + 80 * 5 + 10;  // the rows fit, their index does not
  const struct {
    const char* name;
    Grid cells;
    GDALDataType type;
    gdal::CopyOptions options;
    const char* message;
  } cases[] = {
      {"too large with it", Ramp(80, 3, 1), GDT_Byte, small, "it would be larger than 538 bytes"},
      {"a row too long for an entry", noise, GDT_UInt16, {}, "an entry holds at most 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset source = Mem(c.cells, c.type);
    ASSERT_TRUE(Copy(*source, c.options)) << CPLGetLastErrorMsg();
    EXPECT_EQ(CPLGetLastErrorType(), CE_Warning);
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find(c.message), std::string::npos)
        << CPLGetLastErrorMsg();
    EXPECT_EQ(HeaderOf("r.OMB").IndexRecord, 0);
    const int rows = int(c.cells.size()), cols = int(c.cells[0].size());
    EXPECT_EQ(ExtractAll("r.OMB", rows, cols, c.type != GDT_Byte), c.cells);
  }
}

// Side files of an earlier raster of that name would be read as the new
// one's: a copy without colours or spatial reference removes them.
TEST_F(GdalCopyTest, SideFilesOfAnEarlierRasterAreRemoved) {
  for (const char* stale : {"r.clr", "r.prj", "r.OMB.aux.xml"})
    testing::WriteTextFile(stale, "old");
  Dataset source = Mem(Ramp(2, 2, 1), GDT_Byte);
  ASSERT_TRUE(Copy(*source)) << CPLGetLastErrorMsg();
  EXPECT_EQ(Files("."), (std::set<std::string>{"r.OMB"}));
}

std::string Host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A process that has ended: a child reaped.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Every output is written under "<target>.partial-<host>-<process>" beside
// its target; a staging file of the same target that an ended process of
// this host left is removed before the copy, and only that one.
TEST_F(GdalCopyTest, OutputsAreStagedUnderVisibleNamesAndStaleOnesRemoved) {
  const std::string host = Host();
  const std::string ours = "r.OMB.partial-" + host + "-" + std::to_string(getpid());
  EXPECT_EQ(gdal::StagingPathFor("r.OMB"), ours);
  const std::string stale = "r.OMB.partial-" + host + "-" + std::to_string(EndedProcess());
  const std::string running = "r.OMB.partial-" + host + "-1";  // init, never ended
  const std::string elsewhere = "r.OMB.partial-another_host-" + std::to_string(EndedProcess());
  const std::string other_target = "q.OMB.partial-" + host + "-" + std::to_string(EndedProcess());
  for (const std::string& name : {stale, running, elsewhere, other_target}) {
    testing::WriteTextFile(name, "left behind");
  }

  Dataset source = Mem(Ramp(3, 3, 1), GDT_Byte);
  GDALColorTable table;
  for (int v = 0; v < 9; ++v) {
    const GDALColorEntry red{255, short(v), 0, 255};
    table.SetColorEntry(v, &red);
  }
  source->GetRasterBand(1)->SetColorTable(&table);
  struct Seen {
    std::set<std::string> files;
  } seen;
  gdal::CopyOptions options;
  options.progress = [](double done, const char*, void* data) {
    if (done > 0.75) static_cast<Seen*>(data)->files = Files(".");
    return TRUE;
  };
  options.progress_data = &seen;
  ASSERT_TRUE(Copy(*source, options)) << CPLGetLastErrorMsg();
  // While encoding: the colour file staged and the raster being written.
  EXPECT_TRUE(seen.files.count("r.clr.partial-" + host + "-" + std::to_string(getpid())));
  EXPECT_TRUE(seen.files.count(ours));
  EXPECT_EQ(Files("."),
            (std::set<std::string>{"r.OMB", "r.clr", running, elsewhere, other_target}));
}

// The driver's entry point: a name the driver would not open again is
// refused, and INDEX=NO reaches the copy.
TEST_F(GdalCopyTest, CreateCopyRefusesOtherNamesAndHonoursIndexNo) {
  Dataset source = Mem(Ramp(2, 2, 1), GDT_Byte);
  CPLPushErrorHandler(CPLQuietErrorHandler);
  EXPECT_EQ(gdal::CreateCopy("r.tif", source.get(), FALSE, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("r.tif : an OMBA raster's name ends in .OMB"),
            std::string::npos);
  EXPECT_TRUE(Files(".").empty());
  const char* no_index[] = {"INDEX=NO", nullptr};
  // Opening the result needs the driver registered; the file is written either way.
  delete gdal::CreateCopy("r.omb", source.get(), FALSE, const_cast<char**>(no_index), nullptr,
                          nullptr);
  CPLPopErrorHandler();
  ASSERT_TRUE(FileExists("r.omb"));
  EXPECT_EQ(HeaderOf("r.omb").IndexRecord, 0);
  EXPECT_NE(
      std::string(gdal::CreationOptionList()).find("name='INDEX' type='boolean' default='YES'"),
      std::string::npos);
}

}  // namespace
}  // namespace omba
