// The omba tool, run as a user runs it: a separate process in a scratch
// folder, judged by its exit status and what it prints. Fixtures are made
// with the OMBA writer; the colour scale is also checked against the
// library's own scaling for every byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "hostapi/colour_table_file.h"
#include "ombalib/ombalib.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "support/tool_process.h"
#include "writer/omba_writer.h"

namespace omba::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class OmbaCliTest : public ::testing::Test {
 protected:
  Outcome Omba(const std::string& arguments) { return RunTool(OMBA_TOOL, arguments); }

  ScratchDir scratch_;
};

// A 4 x 5 raster numbered from row 10, cell (r, c) = 1 + r * 5 + c.
writer::Header SmallHeader() {
  writer::Header h = writer::GridHeader(4, 5, 8);
  h.first_row = 10;
  h.last_row = 13;
  h.left_edge = 100;
  h.right_edge = 150;
  h.bottom_edge = 200;
  h.top_edge = 240;
  h.min_value = 1;
  h.max_value = 20;
  return h;
}
Cells SmallCells() {
  return MakeCells(4, 5, [](int r, int c) { return uint16_t(1 + r * 5 + c); });
}

uint32_t IndexRecordOf(const Bytes& raster) {
  return raster[56] | raster[57] << 8 | raster[58] << 16 | uint32_t{raster[59]} << 24;
}

// info --json: gdalinfo's keys where the notions match, the format's own
// under "omba". The colour table is the one GDAL's EHdr driver makes of the
// extraction's ".clr": the excluded value's line, then the values that have a
// colour; 0, 0, 0, 0 at the values between that no line names.
TEST_F(OmbaCliTest, InfoJsonReportsHeaderIndexAndColourFile) {
  const Bytes raster = writer::BuildRaster(SmallHeader(), SmallCells(), true);
  WriteFile("r.OMB", raster);
  WriteTextFile("r.clr", "1 999 0 0\r\n3 0 999 0\r\n");
  WriteTextFile("r.prj", "GEOGCS[\"WGS 84\"]\r\n");
  const Outcome o = Omba("info r --json");  // ".OMB" added, as the library adds it
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["description"], scratch_.Full("r.OMB"));
  EXPECT_EQ(j["driverShortName"], "OMBA");
  EXPECT_EQ(j["files"], nlohmann::json({scratch_.Full("r.OMB"), scratch_.Full("r.clr"),
                                        scratch_.Full("r.prj")}));
  EXPECT_EQ(j["size"], nlohmann::json({5, 4}));
  EXPECT_EQ(j["coordinateSystem"]["wkt"], "GEOGCS[\"WGS 84\"]");
  EXPECT_EQ(j["geoTransform"], nlohmann::json({100.0, 10.0, 0.0, 240.0, 0.0, -10.0}));
  EXPECT_EQ(j["cornerCoordinates"]["lowerRight"], nlohmann::json({150.0, 200.0}));
  EXPECT_EQ(j["cornerCoordinates"]["center"], nlohmann::json({125.0, 220.0}));
  const auto& band = j["bands"][0];
  EXPECT_EQ(band["block"], nlohmann::json({5, 1}));
  EXPECT_EQ(band["type"], "Byte");
  EXPECT_EQ(band["colorInterpretation"], "Palette");
  EXPECT_EQ(band["min"], 1.0);
  EXPECT_EQ(band["max"], 20.0);
  EXPECT_EQ(band["noDataValue"], 0.0);
  EXPECT_EQ(band["colorTable"]["count"], 4);
  EXPECT_EQ(band["colorTable"]["entries"],
            nlohmann::json({{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}, {0, 255, 0, 255}}));
  const auto& own = j["omba"];
  EXPECT_EQ(own["cellBits"], 8);
  EXPECT_EQ(own["firstRow"], 10);
  EXPECT_EQ(own["lastRow"], 13);
  EXPECT_EQ(own["leftEdge"], 100.0);
  EXPECT_EQ(own["cellHeight"], 10.0);
  EXPECT_EQ(own["minValue"], 1);
  EXPECT_EQ(own["maxValue"], 20);
  EXPECT_EQ(own["rowIndex"]["present"], true);
  EXPECT_EQ(own["rowIndex"]["record"], IndexRecordOf(raster));
  EXPECT_EQ(own["rowIndex"]["usable"], true);
  EXPECT_EQ(own["colourFile"]["path"], scratch_.Full("r.clr"));
  EXPECT_EQ(own["colourFile"]["entries"], 2);
}

// Without a colour file the band is grey; an excluded value among the
// raster's values is no no-data; a ".prj" that is not well-known text is
// listed but given as no "wkt".
TEST_F(OmbaCliTest, InfoTellsAnUnusableIndexAndAMissingColourFile) {
  writer::Header h = SmallHeader();
  h.index_record = 1000;  // far beyond the file
  h.excluded_value = 5;   // inside 1..20
  WriteFile("r.OMB", writer::BuildRaster(h, SmallCells(), false));
  WriteTextFile("r.prj", "Projection    UTM\nZone          32\n");
  const auto j = nlohmann::json::parse(Omba("info r.OMB --json").out);
  EXPECT_EQ(j["omba"]["rowIndex"]["present"], true);
  EXPECT_EQ(j["omba"]["rowIndex"]["usable"], false);
  EXPECT_EQ(j["omba"]["colourFile"]["present"], false);
  EXPECT_EQ(j["files"], nlohmann::json({scratch_.Full("r.OMB"), scratch_.Full("r.prj")}));
  EXPECT_FALSE(j.contains("coordinateSystem"));
  EXPECT_EQ(j["bands"][0]["colorInterpretation"], "Gray");
  EXPECT_FALSE(j["bands"][0].contains("colorTable"));
  EXPECT_FALSE(j["bands"][0].contains("noDataValue"));
  EXPECT_THAT(Omba("info r.OMB").out, HasSubstr("row index     at record 1000, unusable"));
}

// Inspection stands on the reading core: no name is cut, however deep the
// folder.
TEST_F(OmbaCliTest, InfoAndCheckWorkInAFolderOfAnyDepth) {
  const std::string folder = std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(folder);
  const Bytes raster = writer::BuildRaster(SmallHeader(), SmallCells(), true);
  WriteFile(folder + "/r.OMB", raster);
  WriteTextFile(folder + "/r.clr", "1 999 0 0\r\n");
  const Outcome info = Omba("info " + folder + "/r --json");
  ASSERT_EQ(info.status, 0) << info.err;
  const auto j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["description"], scratch_.Full(folder + "/r.OMB"));
  EXPECT_EQ(j["omba"]["rowIndex"]["usable"], true);
  EXPECT_EQ(j["omba"]["colourFile"]["entries"], 1);
  const Outcome check = Omba("check " + folder + "/r.OMB");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("all 4 rows decode and agree through the row index"));
}

// `omba extract` runs the extraction through the reading core: where the
// names fit it writes GetImage's very bytes, and it takes names of any length.
TEST_F(OmbaCliTest, ExtractWritesGetImagesBytesAndTakesAnyPath) {
  struct Case {
    unsigned bits;
    const char* arguments;  // after SRC DST
    double window[4];
    int32_t columns, rows;
  };
  const Case cases[] = {
      {8, "", {100, 240, 150, 200}, 5, 4},
      {8, "--window 80 240 150 200 --size 7 4", {80, 240, 150, 200}, 7, 4},
      {16, "--window 100 240 150 200 --size 9 3", {100, 240, 150, 200}, 9, 3},
      {16, "--window 105 235 145 205 --size 2 2", {105, 235, 145, 205}, 2, 2},
  };
  const std::string deep = std::string(70, 'f') + "/" + std::string(70, 'g');
  std::filesystem::create_directories(deep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    writer::Header h = SmallHeader();
    h.cell_bits = static_cast<uint16_t>(c.bits);
    WriteRaster("r.OMB", h, SmallCells(), true);
    WriteTextFile("r.clr", "1 999 0 0\r\n3 0 999 0\r\n20 1 2 3\r\n");
    ASSERT_EQ(Omba(std::string("extract r.OMB tool.bil --host-header ") + c.arguments).status, 0);
    MapBounds bounds{c.window[0], c.window[1], c.window[2], c.window[3]};
    ASSERT_EQ(GetImage("r.OMB", "lib.bil", &bounds, c.columns, c.rows), -1);
    for (const char* ext : {".bil", ".hdr", ".clr"}) {
      EXPECT_EQ(ReadFile(std::string("tool") + ext), ReadFile(std::string("lib") + ext)) << ext;
    }
    std::filesystem::copy_file("r.OMB", deep + "/r.OMB",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file("r.clr", deep + "/r.clr",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(
        Omba("extract " + deep + "/r.OMB " + deep + "/out.bil --host-header " + c.arguments).status,
        0);
    for (const char* ext : {".bil", ".hdr", ".clr"}) {
      EXPECT_EQ(ReadFile(deep + "/out" + ext), ReadFile(std::string("lib") + ext)) << ext;
    }
  }
}

// Exit 0 when done, 1 when the work failed, 2 when the command was not
// understood; failures say why in one sentence on stderr.
TEST_F(OmbaCliTest, ExitStatusesAndSentencesFollowTheConventions) {
  std::mt19937 random(3);
  Bytes garbage(600);
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
  garbage[40] = 12;  // no usable cell width, whatever else the bytes say
  garbage[41] = 0;
  WriteFile("garbage.OMB", garbage);
  WriteFile("short.OMB", Bytes(127, 8));
  struct Case {
    const char* arguments;
    int status;
    const char* err;  // a part of stderr
    const char* out;  // a part of stdout, "" for none at all
  };
  const Case cases[] = {
      {"", 2, "A subcommand is required", ""},
      {"bogus r.OMB", 2, "unknown subcommand \"bogus\"", ""},
      {"info", 2, "FILE is required", ""},
      {"info r.OMB --bogus", 2, "--bogus", ""},
      {"--version", 0, "", "omba 13"},
      {"info garbage.OMB", 1, "is not an OMBA raster", ""},
      {"info garbage.OMB --json", 1, "is not an OMBA raster", "\"error\""},
      {"info short.OMB", 1, "fewer than an OMBA header's 128", ""},
      {"info missing.OMB --json", 1, "cannot open", "\"error\""},
      {"extract garbage.OMB o.bil --size -5 10", 2, "both counts must be positive", ""},
      {"extract garbage.OMB o.bil --size 0 4", 2, "both counts must be positive", ""},
      {"sample s --utm-zone 61N", 2, "names no UTM zone", ""},
      {"check garbage.OMB --json", 1, "is not an OMBA raster", "\"error\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Omba(c.arguments);
    EXPECT_EQ(o.status, c.status);
    EXPECT_THAT(o.err, HasSubstr(c.err));
    if (*c.out == '\0') {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_THAT(o.out, HasSubstr(c.out));
    }
    if (c.status == 1) {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
  }
  const auto j = nlohmann::json::parse(Omba("info garbage.OMB --json").out);
  EXPECT_EQ(j["file"], scratch_.Full("garbage.OMB"));
  EXPECT_FALSE(j.contains("omba"));
}

// Each kind of failure has one wording whichever command meets it: one line,
// "omba: <command>: ", the user's file and the reason in the OS's words
// where it has them; never a staging name, the writer's prefix or a raw
// exception.
TEST_F(OmbaCliTest, EachKindOfFailureHasOneWording) {
  WriteRaster("r.OMB", SmallHeader(), SmallCells(), true);
  Bytes cut = ReadFile("r.OMB");
  cut.resize(128 + 9);  // inside the second row
  WriteFile("cut.OMB", cut);
  WriteTextFile("afile", "a file, not a folder\n");
  WriteFile("n.bil", Bytes{1, 5, 255, 2});
  WriteTextFile("n.hdr", "nrows 2\nncols 2\nnodata 5\n");
  const std::string missing =
      "cannot open " + scratch_.Full("missing.OMB") + ": No such file or directory";
  const std::string truncated =
      scratch_.Full("cut.OMB") + " is truncated: it ends inside row 11 of 10 .. 13 (137 bytes)";
  struct Case {
    std::string arguments;
    std::string err;  // all of stderr
  };
  std::vector<Case> cases = {
      {"info missing.OMB", "omba: info: " + missing},
      {"check missing.OMB", "omba: check: " + missing},
      {"extract missing.OMB out.bil", "omba: extract: " + missing},
      {"pack missing.bil out.OMB",
       "omba: pack: cannot open missing.bil: No such file or directory"},
      {"extract cut.OMB out.bil", "omba: extract: " + truncated},
      {"extract r.OMB out.bil --window 300 240 400 200 --size 5 4",
       "omba: extract: the window left 300  top 240  right 400  bottom 200 lies outside the "
       "raster, whose edges are left 100  top 240  right 150  bottom 200: it leaves no cell to "
       "write"},
      {"extract r.OMB nowhere/x.bil", "omba: extract: there is no folder " +
                                          scratch_.Full("nowhere/") + " to write " +
                                          scratch_.Full("nowhere/x.bil") + " in"},
      {"extract r.OMB afile/x.bil", "omba: extract: there is no folder " + scratch_.Full("afile/") +
                                        " to write " + scratch_.Full("afile/x.bil") + " in"},
      {"pack n.bil afile/out.OMB", "omba: pack: there is no folder " + scratch_.Full("afile/") +
                                       " to write " + scratch_.Full("afile/out.OMB") + " in"},
      {"sample afile/x", "omba: sample: cannot make the folder afile/x: Not a directory"},
      {"pack n.bil n.OMB",
       "omba: pack: cannot pack n.bil: the no-data value 5 : it lies between the smallest and "
       "largest other cells (1 and 255), where an OMBA raster's excluded value reads back as a "
       "value, and a cell takes 255, the top value of 8-bit cells, which would stand for it; "
       "choose an excluded value outside them, e.g. --excluded 0 (omba pack) or -co EXCLUDED=0 "
       "(gdal_translate)"},
  };
#ifdef OMBA_HAVE_PREVIEW
  cases.push_back({"preview missing.OMB out.png", "omba: preview: " + missing});
  cases.push_back({"preview cut.OMB out.png", "omba: preview: " + truncated});
#endif
  (void)Omba("--version");  // the capture files, so that the listings compare the rest
  const std::vector<std::string> before = testing::FolderListing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Omba(c.arguments);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(testing::FolderListing(), before);
  }
  const Outcome check = Omba("check cut.OMB");
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out, HasSubstr("FAULT     " + truncated + "\n"));
}

// -q keeps what a command exists to print (info's report, check's verdict)
// and every failure, and silences summaries and notes.
TEST_F(OmbaCliTest, QuietKeepsDataAndFailuresOnly) {
  WriteRaster("r.OMB", SmallHeader(), SmallCells(), true);
  writer::BilWriter bil;
  bil.Open("src.bil", writer::GridHeader(2, 2, 8));
  bil.AddRow(std::vector<uint16_t>{1, 2});
  bil.AddRow(std::vector<uint16_t>{3, 4});
  bil.Finish();
  std::vector<std::string> silent = {"-q extract r.OMB out.bil --host-header",
                                     "pack src.bil p.OMB -q", "-q sample s"};
#ifdef OMBA_PACK_WITH_GDAL
  // The same cells as a raster GDAL reads: `pack` copies it through GDAL.
  WriteTextFile("src.vrt",
                "<VRTDataset rasterXSize=\"2\" rasterYSize=\"2\">"
                "<VRTRasterBand dataType=\"Byte\" band=\"1\" subClass=\"VRTRawRasterBand\">"
                "<SourceFilename relativeToVRT=\"1\">src.bil</SourceFilename>"
                "</VRTRasterBand></VRTDataset>");
  silent.push_back("-q pack src.vrt g.OMB");
#endif
  for (const std::string& arguments : silent) {
    SCOPED_TRACE(arguments);
    const Outcome o = Omba(arguments);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_TRUE(FileExists("s/elevation.prj"));
  EXPECT_EQ(Omba("-q info r.OMB").out, Omba("info r.OMB").out);
  EXPECT_EQ(Omba("check r.OMB -q").out, Omba("check r.OMB").out);
  const Outcome failed = Omba("-q extract missing.OMB out.bil");
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("cannot open"));
}

// Sizes that cannot be held or written are refused before anything is
// written.
TEST_F(OmbaCliTest, ExtractRefusesOutputsTooLargeForMemoryOrDisk) {
  WriteRaster("r.OMB", SmallHeader(), SmallCells(), false);
  const Outcome huge = Omba("extract r.OMB out.bil --size 2147483647 2147483647");
  EXPECT_EQ(huge.status, 1);
  EXPECT_THAT(huge.err, HasSubstr("MiB of memory"));
  EXPECT_FALSE(FileExists("out.bil"));
  EXPECT_FALSE(FileExists("out.hdr"));
  // More cells than the disk holds: a small file system of its own.
  const testing::SmallDisk disk("small");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const Outcome full = Omba("extract r.OMB small/out.bil --size 1000 1000");
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, HasSubstr("bytes free"));
}

// A failed extraction leaves nothing new and touches nothing old; a stale
// colour map of the destination goes when the new extraction has none.
TEST_F(OmbaCliTest, ExtractLeavesNothingBehindAndNothingStale) {
  WriteRaster("r.OMB", SmallHeader(), SmallCells(), true);
  Bytes truncated = ReadFile("r.OMB");
  truncated.resize(128 + 3);  // the rows end inside the first
  WriteFile("tr.OMB", truncated);
  WriteTextFile("old.hdr", "old header\n");
  WriteFile("old.bil", Bytes(3, 9));
  const auto outputs = [] { return testing::FolderListing(); };
  const std::vector<std::string> before = outputs();
  struct Case {
    const char* arguments;
    std::string err;
  };
  const Case failures[] = {
      {"extract tr.OMB old.bil", "is truncated: it ends inside row 10"},
      {"extract r.OMB r.OMB", "would replace the input"},
      {"extract missing.OMB old.bil", "cannot open"},
      {"extract r.OMB nowhere/x.bil", "there is no folder " + scratch_.Full("nowhere/")},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Omba(c.arguments);
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr(c.err));
    std::vector<std::string> now = outputs();
    std::erase(now, "stdout.txt");
    std::erase(now, "stderr.txt");
    std::vector<std::string> was = before;
    std::erase(was, "stdout.txt");
    std::erase(was, "stderr.txt");
    EXPECT_EQ(now, was);
    EXPECT_EQ(ReadText("old.hdr"), "old header\n");
  }
  std::filesystem::create_directory("folder.bil");
  EXPECT_EQ(Omba("extract r.OMB folder.bil").status, 1);
  EXPECT_FALSE(FileExists("folder.hdr"));

  WriteTextFile("out.clr", "   1 255   0   0\r\n");  // from an earlier extraction
  ASSERT_EQ(Omba("extract r.OMB out.bil").status, 0);
  EXPECT_TRUE(FileExists("out.bil"));
  EXPECT_FALSE(FileExists("out.clr"));
}

// A window without a size keeps the source's grid; windows that ask for
// nothing sensible are refused in a sentence.
TEST_F(OmbaCliTest, ExtractSnapsWindowsToTheGridAndRefusesBadOnes) {
  WriteRaster("r.OMB", SmallHeader(), SmallCells(), false);  // 10-unit cells from 100, 200
  const Outcome o = Omba("extract r.OMB out.bil --window 111 238 139 204");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("window  left 110  top 240  right 140  bottom 200"));
  EXPECT_THAT(ReadText("out.hdr"), HasSubstr("nrows 4\r\nncols 3\r\n"));
  EXPECT_THAT(ReadText("out.hdr"), HasSubstr("xdim 10\r\n"));
  const std::pair<const char*, const char*> refused[] = {
      {"--window 150 240 100 200", "inverted"},
      {"--window 100 200 150 240", "inverted"},
      {"--window nan 240 150 200", "not a number"},
  };
  for (const auto& [window, why] : refused) {
    SCOPED_TRACE(window);
    const Outcome bad = Omba(std::string("extract r.OMB bad.bil ") + window);
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr(why));
    EXPECT_FALSE(FileExists("bad.hdr"));
  }
}

// The ".hdr" other GIS tools read literally places a geographic raster
// exactly; the host's own rounds it and the tool says by how much.
TEST_F(OmbaCliTest, ExtractHeaderPlacesGeographicRastersExactly) {
  writer::Header h = writer::GridHeader(4, 5, 8);
  h.left_edge = 10.25;  // cells of 1/128 degree
  h.right_edge = 10.25 + 5.0 / 128;
  h.top_edge = 47.75;
  h.bottom_edge = 47.75 - 4.0 / 128;
  WriteRaster("geo.OMB", h, SmallCells(), false);
  WriteTextFile("geo.prj", "GEOGCS[\"WGS 84\"]");
  const Outcome o = Omba("extract geo.OMB out.bil");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string hdr = ReadText("out.hdr");
  for (const char* line :
       {"nrows 4\r\n", "ncols 5\r\n", "byteorder I\r\n", "ulxmap 10.25390625\r\n",
        "ulymap 47.74609375\r\n", "xdim 0.0078125\r\n", "ydim 0.0078125\r\n"}) {
    EXPECT_THAT(hdr, HasSubstr(line));
  }
  EXPECT_EQ(ReadText("out.prj"), "GEOGCS[\"WGS 84\"]");
  const Outcome host = Omba("extract geo.OMB lib.bil --host-header");
  ASSERT_EQ(host.status, 0) << host.err;
  EXPECT_THAT(ReadText("lib.hdr"), HasSubstr("ulxmap 10\r\n"));
  EXPECT_THAT(host.err, HasSubstr("cells from where it is"));
  EXPECT_EQ(ReadFile("lib.bil"), ReadFile("out.bil"));
  const Outcome quiet = Omba("extract geo.OMB lib.bil --host-header --quiet");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(OmbaCliTest, ExtractPrintsWrittenSizeAndClippedWindow) {
  WriteRaster("r.OMB", SmallHeader(), SmallCells(), false);
  const Outcome o = Omba("extract r.OMB out.bil --window 80 240 150 200 --size 7 4");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("5 columns x 4 rows of 8-bit cells, 20 bytes"));
  EXPECT_THAT(o.out, HasSubstr("window  left 100  top 240  right 150  bottom 200"));
  EXPECT_EQ(ReadFile("out.bil").size(), 20u);
  EXPECT_EQ(o.err, "");
}

TEST_F(OmbaCliTest, ByteorderKeywordIsAppendedAfterTheLibrarysLines) {
  writer::Header h = SmallHeader();
  h.cell_bits = 16;
  WriteRaster("r.OMB", h, SmallCells(), false);
  ASSERT_EQ(Omba("extract r.OMB plain.bil --host-header").status, 0);
  ASSERT_EQ(Omba("extract r.OMB keyed.bil --host-header --byteorder-keyword").status, 0);
  EXPECT_EQ(ReadText("keyed.hdr"), ReadText("plain.hdr") + "byteorder I\r\n");
  EXPECT_THAT(ReadText("plain.hdr"), Not(HasSubstr("byteorder")));
}

// Checks of damaged rasters: the first failing row, by the header's number.
// With --json the same check is one object: the rows read each way before
// the fault, and the fault's row (null for a fault of the index itself).
struct CheckCase {
  const char* name;
  std::function<Bytes()> raster;
  const char* report;
  nlohmann::json fault_row;
  int rows_in_sequence;
  int rows_through_index;
};

Bytes EqualLengthRows(bool with_index) {
  // Each row one run of 5, so every encoded row is 2 bytes long.
  return writer::BuildRaster(
      SmallHeader(), MakeCells(4, 5, [](int r, int) { return uint16_t(r + 1); }), with_index);
}

TEST_F(OmbaCliTest, CheckReportsTheFirstFaultyRowByNumber) {
  const CheckCase cases[] = {
      {.name = "malformed row",
       .raster =
           [] {
             writer::Bytes row = writer::EncodeRow(std::vector<uint16_t>(5, 1), 8);
             return writer::BuildEncodedRaster(
                 SmallHeader(), {row, row, writer::RowBytes().Run(4, 1).bytes(), row}, false);
           },
       .report = "row 12 is malformed: Error in reading file ",
       .fault_row = 12,
       .rows_in_sequence = 2,
       .rows_through_index = 0},
      {.name = "index pointing one row on",
       .raster =
           [] {
             Bytes raster = EqualLengthRows(true);
             raster[IndexRecordOf(raster) * 128] = 4;  // row 10 said to be 4 bytes long
             return raster;
           },
       .report = "row 11 differs through the row index: column 1 holds 2 in sequence but 3",
       .fault_row = 11,
       .rows_in_sequence = 2,
       .rows_through_index = 1},
      {.name = "index beyond the file",
       .raster =
           [] {
             Bytes raster = EqualLengthRows(false);
             writer::PutU32(&raster[56], 1000);
             return raster;
           },
       .report = "the row index at record 1000 is unusable",
       .fault_row = nullptr,
       .rows_in_sequence = 4,
       .rows_through_index = 0},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("r.OMB", c.raster());
    const Outcome o = Omba("check r.OMB");
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr(c.report));
    const Outcome json = Omba("check r.OMB --json");
    EXPECT_EQ(json.status, 1);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["result"], "faulty");
    EXPECT_EQ(j["fault"]["row"], c.fault_row);
    EXPECT_THAT(j["fault"]["reason"].get<std::string>(), HasSubstr(c.report));
    EXPECT_EQ(j["rowsInSequence"], c.rows_in_sequence);
    EXPECT_EQ(j["rowsThroughIndex"], c.rows_through_index);
  }
  WriteFile("r.OMB", EqualLengthRows(true));
  const Outcome sound = Omba("check r.OMB");
  EXPECT_EQ(sound.status, 0) << sound.out;
  EXPECT_THAT(sound.out, HasSubstr("all 4 rows decode and agree through the row index"));
  const Outcome json = Omba("check r.OMB --json");
  EXPECT_EQ(json.status, 0) << json.out;
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["result"], "sound");
  EXPECT_FALSE(j.contains("fault"));
  EXPECT_EQ(j["rowsThroughIndex"], 4);
  EXPECT_EQ(j["values"],
            nlohmann::json(
                {{"min", 1}, {"max", 4}, {"excluded", 0}, {"headerMin", 1}, {"headerMax", 20}}));
}

// pack, then extract at full size: the same cells, the same colours.
struct PackCase {
  const char* name;
  unsigned bits;
  bool big_endian;
  bool index;
  const char* extra_header;  // keyword lines added to the BIL header
  unsigned excluded;
};

void WriteBil(const PackCase& c, const writer::Header& h, const Cells& cells) {
  Bytes raw;
  for (const auto& row : cells) {
    for (uint16_t v : row) {
      if (c.bits == 8) {
        raw.push_back(static_cast<uint8_t>(v));
      } else {
        const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
        raw.insert(raw.end(), c.big_endian ? std::initializer_list<uint8_t>{hi, lo}
                                           : std::initializer_list<uint8_t>{lo, hi});
      }
    }
  }
  WriteFile("src.bil", raw);
  std::string text = writer::BilHeaderText(h);
  if (c.big_endian) text.replace(text.find("byteorder I"), 11, "byteorder M");
  WriteTextFile("src.hdr", text + c.extra_header);
}

// Value v coloured v, 255 - v, 37 v: every byte appears, no colour is black.
std::string ByteColourMap(std::string line_end) {
  std::ostringstream text;
  for (int v = 0; v <= 255; ++v)
    text << v << ' ' << v << ' ' << 255 - v << ' ' << v * 37 % 256 << line_end;
  return text.str();
}

TEST_F(OmbaCliTest, PackThenExtractGivesBackTheSameCells) {
  const PackCase cases[] = {
      {.name = "8-bit",
       .bits = 8,
       .big_endian = false,
       .index = false,
       .extra_header = "",
       .excluded = 1},
      {.name = "8-bit with nodata",
       .bits = 8,
       .big_endian = false,
       .index = true,
       .extra_header = "nodata 0\n",
       .excluded = 0},
      {.name = "16-bit",
       .bits = 16,
       .big_endian = false,
       .index = true,
       .extra_header = "",
       .excluded = 1},
      {.name = "16-bit big-endian",
       .bits = 16,
       .big_endian = true,
       .index = false,
       .extra_header = "",
       .excluded = 1},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    writer::Header h = writer::GridHeader(16, 16, c.bits);
    h.left_edge = 500000;
    h.right_edge = 500000 + 16 * 30;
    h.top_edge = 4200000;
    h.bottom_edge = 4200000 - 16 * 30;
    const Cells cells = MakeCells(16, 16, [&](int r, int col) {
      return uint16_t(c.bits == 8 ? r * 16 + col : (r * 16 + col) * 257);
    });
    WriteBil(c, h, cells);
    WriteTextFile("src.clr", ByteColourMap("\n"));
    const Outcome pack = Omba(std::string("pack src.bil r.OMB") + (c.index ? "" : " --no-index"));
    ASSERT_EQ(pack.status, 0) << pack.err;
    ASSERT_EQ(Omba("check r.OMB").status, 0);

    const auto info = nlohmann::json::parse(Omba("info r.OMB --json").out);
    EXPECT_EQ(info["omba"]["leftEdge"], h.left_edge);
    EXPECT_EQ(info["omba"]["topEdge"], h.top_edge);
    EXPECT_EQ(info["omba"]["rightEdge"], h.right_edge);
    EXPECT_EQ(info["omba"]["bottomEdge"], h.bottom_edge);
    EXPECT_EQ(info["omba"]["excludedValue"], c.excluded);
    // Without no-data every cell is a value: the excluded value lies among them.
    EXPECT_EQ(info["omba"]["minValue"], c.excluded == 0 ? (c.bits == 8 ? 1 : 257) : 0);
    EXPECT_EQ(info["omba"]["maxValue"], c.bits == 8 ? 255 : 65535);
    EXPECT_EQ(info["omba"]["rowIndex"]["usable"], c.index);

    ASSERT_EQ(Omba("extract r.OMB out.bil").status, 0);
    Bytes little_endian = ReadFile("src.bil");
    if (c.big_endian) {
      for (size_t i = 0; i + 1 < little_endian.size(); i += 2)
        std::swap(little_endian[i], little_endian[i + 1]);
    }
    EXPECT_EQ(ReadFile("out.bil"), little_endian);
    if (c.bits == 8 && c.excluded == 1) {
      // Each of the 256 values has its own colour, written in the extraction's form.
      std::ostringstream expected;
      for (int v = 0; v <= 255; ++v) {
        char line[32];
        std::snprintf(line, sizeof line, "%4d%4d%4d%4d\r\n", v, v, 255 - v, v * 37 % 256);
        expected << line;
      }
      EXPECT_EQ(ReadText("out.clr"), expected.str());
    }
  }
}

TEST_F(OmbaCliTest, PackRefusesToReplaceTheImagesColourMap) {
  writer::BilWriter bil;
  bil.Open("land.bil", writer::GridHeader(2, 2, 8));
  bil.AddRow(std::vector<uint16_t>{1, 2});
  bil.AddRow(std::vector<uint16_t>{3, 4});
  bil.Finish();
  WriteTextFile("land.clr", "1 255 0 0\n");
  const Outcome o = Omba("pack land.bil land.OMB");
  EXPECT_NE(o.status, 0);
  EXPECT_THAT(o.err, HasSubstr("would replace the image's colour map"));
  EXPECT_EQ(ReadText("land.clr"), "1 255 0 0\n");
}

// A pack that fails (here: its file system fills up) leaves nothing new and
// touches nothing old; a colour file of an earlier raster of the name goes
// when the image has none.
TEST_F(OmbaCliTest, PackLeavesNothingBehindAndNothingStale) {
  writer::BilWriter bil;
  bil.Open("noise.bil", writer::GridHeader(300, 300, 8));
  std::vector<uint16_t> row(300);
  for (int r = 0; r < 300; ++r) {
    for (int c = 0; c < 300; ++c) row[c] = static_cast<uint16_t>((r * 7919 + c * 104729) % 251);
    bil.AddRow(row);
  }
  bil.Finish();
  WriteTextFile("r.clr", "1 999 0 0\n");
  const Outcome packed = Omba("pack noise.bil r.OMB");
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_FALSE(FileExists("r.clr"));

  const testing::SmallDisk disk("small");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  WriteTextFile("small/old.OMB", "an earlier raster\n");
  const Outcome full = Omba("pack noise.bil small/old.OMB");
  const std::vector<std::string> left = testing::FolderListing("small");
  const std::string old = ReadText("small/old.OMB");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(left, std::vector<std::string>{"old.OMB"});
  EXPECT_EQ(old, "an earlier raster\n");
}

TEST_F(OmbaCliTest, PackRefusesHeadersItCannotServe) {
  const std::pair<const char*, const char*> cases[] = {
      {"nrows 2\nncols 2\nnbits 32\n", "nbits 32"},
      {"ncols 2\n", "no nrows"},
      {"nrows 2\nncols 40000\n", "ncols 40000 is outside 1..32767"},
      {"nrows 3\nncols 2\n", "holds 4 bytes; the header promises 6"},
      {"nrows 1\nncols 3\n", "holds 4 bytes; the header promises 3"},  // more than the image
      {"nrows 2\nncols 2\npixeltype signedint\n", "only unsigned cells"},
  };
  WriteFile("src.bil", Bytes(4, 1));
  for (const auto& [header, message] : cases) {
    SCOPED_TRACE(header);
    WriteTextFile("src.hdr", header);
    const Outcome o = Omba("pack src.bil r.OMB");
    EXPECT_NE(o.status, 0);
    EXPECT_THAT(o.err, HasSubstr(message));
  }
}

}  // namespace
}  // namespace omba::testing
