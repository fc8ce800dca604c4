// What the omba tool leaves when it is interrupted, when its disk fills and
// when an earlier run was killed: the tool run as a separate process in a
// scratch folder, signalled mid-write, its folder listed afterwards.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/file_system.h"
#include "port/process.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "support/tool_process.h"
#include "writer/omba_writer.h"

namespace omba::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Starts the tool with `arguments`, its output to /dev/null and the three
// interruptions at their defaults, whatever the test runner set.
pid_t StartTool(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {OMBA_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

bool IsStaged(const std::string& name) { return name.find(".partial-") != std::string::npos; }

// Waits until a staged file of the folder holds at least one byte.
bool WaitForStagedBytes() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const std::string& name : FolderListing()) {
      if (IsStaged(name) && name.find(".hdr") == std::string::npos &&
          FileSize(name).value_or(0) > 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class OmbaStagingTest : public ::testing::Test {
 protected:
  Outcome Omba(const std::string& arguments) { return RunTool(OMBA_TOOL, arguments); }

  ScratchDir scratch_;
};

// A 16-bit raster whose extraction at 30000 x 30000 would take 1.8 GB and
// seconds, and an 8-bit BIL image of 64 MB of noise, whose pack takes a
// good fraction of a second: each is interrupted long before it ends. The
// process dies of the signal (a shell reports 128 + its number: 130, 143,
// 129) and nothing of its outputs is left; the earlier files stay.
TEST_F(OmbaStagingTest, AnInterruptedCommandLeavesNothingAndDiesOfTheSignal) {
  writer::Header h = writer::GridHeader(500, 500, 16);
  h.max_value = 60000;
  WriteRaster("r.OMB", h, MakeCells(500, 500, [](int r, int c) { return uint16_t(r * 97 + c); }),
              true);
  writer::BilWriter bil;
  bil.Open("noise.bil", writer::GridHeader(8000, 8000, 8));
  std::vector<uint16_t> row(8000);
  for (int r = 0; r < 8000; ++r) {
    for (int c = 0; c < 8000; ++c) row[c] = static_cast<uint16_t>((r * 7919 + c * 104729) % 251);
    bil.AddRow(row);
  }
  bil.Finish();
#ifdef OMBA_PACK_WITH_GDAL
  // The same cells as a raster GDAL reads, which `pack` copies through GDAL.
  WriteTextFile("noise.vrt",
                "<VRTDataset rasterXSize=\"8000\" rasterYSize=\"8000\">\n"
                "  <VRTRasterBand dataType=\"Byte\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
                "    <SourceFilename relativeToVRT=\"1\">noise.bil</SourceFilename>\n"
                "    <ImageOffset>0</ImageOffset><PixelOffset>1</PixelOffset>\n"
                "    <LineOffset>8000</LineOffset>\n"
                "  </VRTRasterBand>\n"
                "</VRTDataset>\n");
#endif
  WriteTextFile("out.bil", "an earlier extraction\n");
  const std::vector<std::string> before = FolderListing();
  struct Case {
    int signal;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {SIGINT, {"extract", "r.OMB", "out.bil", "--size", "30000", "30000"}},
      {SIGTERM, {"extract", "r.OMB", "out.bil", "--size", "30000", "30000"}},
      {SIGHUP, {"extract", "r.OMB", "out.bil", "--size", "30000", "30000"}},
      {SIGINT, {"pack", "noise.bil", "noise.OMB"}},
      {SIGTERM, {"pack", "noise.bil", "noise.OMB"}},
#ifdef OMBA_PACK_WITH_GDAL
      {SIGINT, {"pack", "noise.vrt", "noise.OMB"}},
      {SIGTERM, {"pack", "noise.vrt", "noise.OMB"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " sent signal " + std::to_string(c.signal));
    const pid_t tool = StartTool(c.arguments);
    ASSERT_GT(tool, 0);
    const bool writing = WaitForStagedBytes();
    ::kill(tool, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(writing) << "the tool wrote nothing staged";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(FolderListing(), before);
    EXPECT_EQ(ReadText("out.bil"), "an earlier extraction\n");
  }
}

// The staged names of a process of this host that no longer runs go when
// the same target is written again, with the extraction's side files named
// after them; a running process's, another host's and other files stay.
TEST_F(OmbaStagingTest, ALaterWriteRemovesWhatADeadProcessLeftStaged) {
  WriteRaster("r.OMB", writer::GridHeader(4, 5, 8),
              MakeCells(4, 5, [](int r, int c) { return uint16_t(1 + r * 5 + c); }), false);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string host = HostName();
  const std::string dead = StagingName("out.bil", host, gone);
  const std::string living = StagingName("out.bil", host, ::getpid());
  const std::string elsewhere = StagingName("out.bil", host + "x", gone);
  for (const std::string& name :
       {dead, dead + ".hdr", dead + ".clr", living, elsewhere, std::string("out.bil.partial")}) {
    WriteTextFile(name, "left\n");
  }
  ASSERT_EQ(Omba("extract r.OMB out.bil").status, 0);
  EXPECT_FALSE(FileExists(dead));
  EXPECT_FALSE(FileExists(dead + ".hdr"));
  EXPECT_FALSE(FileExists(dead + ".clr"));
  EXPECT_TRUE(FileExists(living));
  EXPECT_TRUE(FileExists(elsewhere));
  EXPECT_TRUE(FileExists("out.bil.partial"));
}

// When one of the outputs cannot be put in place (a folder of its name,
// which no rename replaces), those already renamed onto earlier files are
// put back: the folder holds the earlier set, whole. The raster goes last,
// so a colour file that fails leaves the earlier raster untouched.
TEST_F(OmbaStagingTest, AnOutputThatCannotBePutInPlaceLeavesTheEarlierSet) {
  WriteTextFile("x.bil", "\x01\x02\x03\x04");
  WriteTextFile("x.hdr", "nrows 2\nncols 2\n");
  WriteTextFile("x.clr", "1 255 0 0\n");
  (void)Omba("--version");  // the capture files, so that the listings compare the rest
  const struct {
    const char* folder;   // in the way of one output
    const char* earlier;  // the other output's earlier file
  } cases[] = {{"out.OMB", "out.clr"}, {"out.clr", "out.OMB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(std::filesystem::create_directory(c.folder));
    WriteTextFile(std::string(c.folder) + "/inside", "kept\n");
    WriteTextFile(c.earlier, "earlier\n");
    const std::vector<std::string> before = FolderListing();
    const Outcome o = Omba("pack x.bil out.OMB");
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr(std::string(c.folder) + " in place: Is a directory\n"));
    EXPECT_EQ(FolderListing(), before);
    EXPECT_EQ(ReadText(c.earlier), "earlier\n");
    EXPECT_EQ(ReadText(std::string(c.folder) + "/inside"), "kept\n");
    std::filesystem::remove_all(c.folder);
    std::filesystem::remove(c.earlier);
  }
}

// A sample that does not fit its disk leaves nothing there, and says which
// of the user's files could not be written and why.
TEST_F(OmbaStagingTest, SampleOnAFullDiskLeavesNothing) {
  const SmallDisk disk("small");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const Outcome full = Omba("sample small");
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, HasSubstr("cannot write " + scratch_.Full("small/")));
  EXPECT_THAT(full.err, HasSubstr("the disk is full"));
  EXPECT_THAT(full.err, Not(HasSubstr(".partial-")));
  EXPECT_THAT(full.err, Not(HasSubstr("omba_writer")));
  EXPECT_EQ(FolderListing("small"), std::vector<std::string>{});
}

}  // namespace
}  // namespace omba::testing
