// An extraction through the reading core gives each failure back as a Status
// whose kind and path let the caller word it: the file it concerns (the
// raster, or the output the OS refused or could not take in full) and the
// OS's error. Each operation an extraction makes is failed in turn.
#include "extract/extraction.h"

#include <gtest/gtest.h>

#include <string>

#include "port/float_env.h"
#include "support/fault_env.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"

namespace omba {
namespace {

using testing::Fault;
using testing::FaultEnv;
using testing::FileOp;

struct Case {
  const char* what;
  FileOp op;
  const char* file;  // in the scratch folder
  bool last;         // the last such operation on the file, else the first
  Fault fault;
  Status::Code code;
  bool os_error;  // whether the OS's error comes back
};

TEST(Extraction, EachFailureNamesTheFileItConcerns) {
  testing::ScratchDir scratch;
  const std::string raster = scratch.Full("src.OMB");
  testing::WriteRaster(raster, writer::GridHeader(40, 30, 16),
                       testing::MakeCells(40, 30, [](int r, int c) { return (r * 7 + c) % 300; }),
                       true);
  testing::WriteTextFile(scratch.Full("src.clr"), "1 999 0 0\r\n");
  const ExtractionRequest request{raster, scratch.Full("out.bil"), {0, 40, 30, 0}, 20, 25};
  FaultEnv env;
  const auto extract = [&] {
    ExtendedPrecisionScope precision;
    ExtractionResult result;
    return ExtractWindow(env, request, &result);
  };
  env.Reset();
  ASSERT_TRUE(extract().ok());
  const std::vector<FaultEnv::Operation> clean = env.log();

  const Case cases[] = {
      {"the raster refused", FileOp::kOpen, "src.OMB", false, Fault::kOsError,
       Status::Code::kCannotOpen, true},
      {"a row of the raster unread", FileOp::kRead, "src.OMB", true, Fault::kOsError,
       Status::Code::kIoError, true},
      {"the header refused", FileOp::kOpen, "out.hdr", false, Fault::kOsError,
       Status::Code::kCannotOpen, true},
      {"the header cut short", FileOp::kWrite, "out.hdr", false, Fault::kShort,
       Status::Code::kShortWrite, false},
      {"the colour map refused", FileOp::kOpen, "out.clr", false, Fault::kOsError,
       Status::Code::kCannotOpen, true},
      {"the raw cells refused", FileOp::kOpen, "out.bil", false, Fault::kOsError,
       Status::Code::kCannotOpen, true},
      {"a line cut short", FileOp::kWrite, "out.bil", true, Fault::kShort,
       Status::Code::kShortWrite, false},
      {"a line unwritten", FileOp::kWrite, "out.bil", false, Fault::kOsError,
       Status::Code::kIoError, true},
      {"the raw cells unclosed", FileOp::kClose, "out.bil", false, Fault::kOsError,
       Status::Code::kIoError, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = scratch.Full(c.file);
    int nth = 0;
    for (const FaultEnv::Operation& o : clean) {
      if (o.op == c.op && o.path == path && (c.last || nth == 0)) nth = o.nth;
    }
    ASSERT_GT(nth, 0);
    env.FailAt(c.op, nth, c.fault);
    const Status s = extract();
    ASSERT_TRUE(env.fired());
    EXPECT_EQ(s.code(), c.code) << s.message();
    EXPECT_EQ(s.path(), path);
    EXPECT_EQ(s.os_error(), c.os_error ? FaultEnv::kDefaultError : 0);
  }
}

}  // namespace
}  // namespace omba
