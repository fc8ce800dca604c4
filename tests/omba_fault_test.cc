// The tool's writes under fault injection: `omba extract`, run in this
// process over a counting Env, fails each of its file operations in turn
// (opens, reads, writes, closes, renames, removals). Whatever fails, the
// folder then holds either the whole earlier set of outputs or the whole new
// one, never a mix and never a staged file, and a failure is one line naming
// the user's file rather than a staged one.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract_command.h"
#include "progress.h"
#include "support/fault_env.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba::testing {
namespace {

using Set = std::map<std::string, std::string>;

const std::vector<std::string> kOutputs = {"out.bil", "out.hdr", "out.clr", "out.prj"};

Set ReadSet() {
  Set set;
  for (const std::string& name : kOutputs) set[name] = FileExists(name) ? ReadText(name) : "";
  return set;
}

void WriteSet(const Set& set) {
  for (const auto& [name, text] : set) WriteTextFile(name, text);
}

// Runs the extraction over `env`; its standard error in *err.
int Extract(Env* env, std::string* err) {
  std::ostringstream captured;
  std::streambuf* const saved = std::cerr.rdbuf(captured.rdbuf());
  cli::ExtractOptions options;
  options.source = "r.OMB";
  options.destination = "out.bil";
  const int status = cli::RunExtract(options, env);
  std::cerr.rdbuf(saved);
  *err = captured.str();
  return status;
}

class OmbaFaultTest : public ::testing::Test {
 protected:
  ScratchDir scratch_;
};

TEST_F(OmbaFaultTest, EachFailingOperationLeavesTheEarlierSetOrTheNewOne) {
  writer::Header h = writer::GridHeader(6, 7, 16);
  h.min_value = 1;
  h.max_value = 42;
  WriteRaster("r.OMB", h, MakeCells(6, 7, [](int r, int c) { return uint16_t(1 + r * 7 + c); }),
              true);
  WriteTextFile("r.clr", writer::ColourFileLine(1, 255, 0, 0) + writer::ColourFileLine(2, 0, 9, 0));
  WriteTextFile("r.prj", "PROJCS[\"a grid\"]\n");
  const Set earlier = {{"out.bil", "earlier cells"},
                       {"out.hdr", "earlier header"},
                       {"out.clr", "earlier colours"},
                       {"out.prj", "earlier projection"}};
  cli::SetQuiet(true);
  FaultEnv env;
  std::string err;
  ASSERT_EQ(Extract(&env, &err), 0) << err;
  const Set fresh = ReadSet();
  Set without_colours = fresh;
  without_colours.erase("out.clr");
  for (const auto& [name, text] : fresh) ASSERT_NE(text, "") << name;
  std::vector<int> counts;
  for (int k = 0; k < kFileOpKinds; ++k) counts.push_back(env.count(FileOp(k)));
  EXPECT_GT(env.count(FileOp::kRename), 3);

  WriteSet(earlier);
  const std::vector<std::string> listing = FolderListing();
  int failures = 0;
  for (int k = 0; k < kFileOpKinds; ++k) {
    for (int nth = 1; nth <= counts[size_t(k)]; ++nth) {
      SCOPED_TRACE(std::string(FileOpName(FileOp(k))) + " " + std::to_string(nth));
      env.Reset();
      env.FailAt(FileOp(k), nth);
      const int status = Extract(&env, &err);
      bool colours_unread = false;  // the fault struck the colour file
      for (const FaultEnv::Operation& op : env.log()) {
        colours_unread |= op.op == FileOp(k) && op.nth == nth && op.path.ends_with("/r.clr");
      }
      if (status == 0 && colours_unread) {
        Set got = ReadSet();
        EXPECT_EQ(got.erase("out.clr"), 1u);
        EXPECT_EQ(got, without_colours);
      } else if (status == 0) {
        EXPECT_EQ(FolderListing(), listing);
        EXPECT_EQ(ReadSet(), fresh);
      } else {
        EXPECT_EQ(FolderListing(), listing);
        ++failures;
        EXPECT_EQ(ReadSet(), earlier);
        EXPECT_EQ(err.find(".partial-"), std::string::npos) << err;
        EXPECT_EQ(err.rfind("omba: extract: ", 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      }
      WriteSet(earlier);
    }
  }
  EXPECT_GT(failures, 10);
  cli::SetQuiet(false);
}

}  // namespace
}  // namespace omba::testing
