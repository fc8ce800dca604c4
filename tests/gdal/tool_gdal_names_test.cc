// The tool's commands on GDAL's names inside the process, /vsimem/ and
// /vsizip/ over /vsimem/: `info` (and `--json`) says what it says of the
// local copy but for the names, shown as given; `extract` writes the local
// extraction's bytes.
#include <cpl_vsi.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "extract_command.h"
#include "info_command.h"
#include "progress.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::ReadFile;
using testing::ScratchDir;

// What `run` prints on standard output.
std::string Printed(const std::function<int()>& run) {
  std::ostringstream captured;
  // The old buffer goes back before `captured` is destroyed; otherwise std::cout would go on
  // writing into a dead buffer.
  std::streambuf* const saved = std::cout.rdbuf(captured.rdbuf());
  const int status = run();
  std::cout.rdbuf(saved);
  EXPECT_EQ(status, 0) << captured.str();
  return captured.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: an empty match is found at every position and the loop would
  // not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void CopyToGdal(const std::string& from, const std::string& to) {
  const testing::Bytes bytes = ReadFile(from);
  VSILFILE* fp = VSIFOpenL(to.c_str(), "wb");
  // A fatal assertion leaves only this helper; the test itself runs on and fails further down.
  ASSERT_NE(fp, nullptr) << to;
  EXPECT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), fp), bytes.size());
  EXPECT_EQ(VSIFCloseL(fp), 0);
}

TEST(ToolGdalNamesTest, InfoAndExtractOfInMemoryNamesGiveTheLocalCopysAnswers) {
  ScratchDir scratch;
  writer::Header h = writer::GridHeader(40, 30, 8);
  h.min_value = 1;
  h.max_value = 9;
  // Values run from 1 to 9, as the header's range says: row 4, column 8 gives 1 + (1 + 8) % 9 = 1.
  testing::WriteRaster("r.OMB", h,
                       testing::MakeCells(40, 30, [](int r, int c) { return 1 + (r / 4 + c) % 9; }),
                       true);
  testing::WriteTextFile(
      "r.clr", writer::ColourFileLine(1, 255, 0, 0) + writer::ColourFileLine(5, 0, 200, 40));
  testing::WriteTextFile("r.prj", "PROJCS[\"a grid\"]\n");
  cli::SetQuiet(true);
  const std::string local = scratch.path() + "/";
  // In the second name the path after /vsizip/ is /vsimem/tool.zip, hence the double slash.
  for (const std::string folder : {"/vsimem/tool/", "/vsizip//vsimem/tool.zip/"}) {
    SCOPED_TRACE(folder);
    // The colour map and projection go along, and each file is closed before the next is opened,
    // as a zip is written one member at a time.
    for (const char* name : {"r.OMB", "r.clr", "r.prj"}) CopyToGdal(local + name, folder + name);
    for (const bool json : {false, true}) {
      const std::string shown =
          Printed([&] { return cli::RunInfo({.file = folder + "r.OMB", .json = json}); });
      EXPECT_NE(shown.find(folder + "r.OMB"), std::string::npos) << shown;
      EXPECT_EQ(Replaced(shown, folder, local),
                Printed([&] { return cli::RunInfo({.file = local + "r.OMB", .json = json}); }));
    }
    const std::vector<double> window = {3, 36, 25, 5};
    // Both extractions write to the local folder under different stems, so that ReadFile can
    // compare them.
    for (const auto& [source, out] : {std::pair{folder, "g"}, {local, "l"}}) {
      cli::ExtractOptions o;
      o.source = source + "r.OMB";
      o.destination = local + out + ".bil";
      o.window = window;
      Printed([&] { return cli::RunExtract(o); });
    }
    for (const char* ext : {".bil", ".hdr", ".clr", ".prj"}) {
      EXPECT_EQ(ReadFile(local + "g" + ext), ReadFile(local + "l" + ext)) << ext;
    }
  }
  // In-memory files live as long as the process, so later tests would still see them.
  VSIRmdirRecursive("/vsimem/tool");
  VSIUnlink("/vsimem/tool.zip");
}

}  // namespace
}  // namespace omba
