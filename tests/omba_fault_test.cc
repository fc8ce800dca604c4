// The tool's writes under fault injection: `omba extract` and `omba pack`,
// run in this process over a counting Env, fail each of their file
// operations in turn (opens, reads, writes, closes, renames, removals). Whatever fails, the
// folder then holds either the whole earlier set of outputs or the whole new
// one, never a mix and never a staged file, and a failure is one line naming
// the user's file rather than a staged one.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract_command.h"
#include "pack_command.h"
#include "progress.h"
#include "support/fault_env.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba::testing {
namespace {

using Set = std::map<std::string, std::string>;

// The outputs' contents, a raster's creation stamp blanked: runs a second
// apart write the same raster.
Set ReadSet(const std::vector<std::string>& outputs) {
  Set set;
  for (const std::string& name : outputs) {
    std::string& text = set[name] = FileExists(name) ? ReadText(name) : "";
    if (name.ends_with(".OMB") && text.size() >= writer::kHeaderSize) {
      text.replace(writer::offset::kCreationDate, 8, 8, ' ');
      text.replace(writer::offset::kCreationTime, 8, 8, ' ');
    }
  }
  return set;
}

void WriteSet(const Set& set) {
  for (const auto& [name, text] : set) WriteTextFile(name, text);
}

// One command of the tool, run in this process over an Env.
using Command = std::function<int(Env*)>;

// Runs `command` over `env`; its standard error in *err.
int Run(const Command& command, Env* env, std::string* err) {
  std::ostringstream captured;
  std::streambuf* const saved = std::cerr.rdbuf(captured.rdbuf());
  const int status = command(env);
  std::cerr.rdbuf(saved);
  *err = captured.str();
  return status;
}

// Fails each of the operations `command` makes through the Env in turn,
// over the `earlier` outputs: the folder then holds the earlier set or the
// new one, and a failure is one line of `prefix` naming no staged file. A
// fault at an input `optional` (a colour file read) may leave the command
// done without that output.
void EachFaultLeavesTheEarlierSetOrTheNewOne(const Command& command, const Set& earlier,
                                             const std::string& prefix,
                                             const std::string& optional = "",
                                             const std::string& optional_output = "") {
  std::vector<std::string> outputs;
  for (const auto& [name, text] : earlier) outputs.push_back(name);
  cli::SetQuiet(true);
  FaultEnv env;
  std::string err;
  // Counted over the earlier files, so that each is kept aside and removed.
  WriteSet(earlier);
  ASSERT_EQ(Run(command, &env, &err), 0) << err;
  const Set fresh = ReadSet(outputs);
  Set without = fresh;
  without.erase(optional_output);
  for (const auto& [name, text] : fresh) ASSERT_NE(text, "") << name;
  std::vector<int> counts;
  for (int k = 0; k < kFileOpKinds; ++k) counts.push_back(env.count(FileOp(k)));
  EXPECT_GE(env.count(FileOp::kRename), static_cast<int>(outputs.size()));

  WriteSet(earlier);
  const std::vector<std::string> listing = FolderListing();
  int failures = 0;
  for (int k = 0; k < kFileOpKinds; ++k) {
    for (int nth = 1; nth <= counts[size_t(k)]; ++nth) {
      SCOPED_TRACE(std::string(FileOpName(FileOp(k))) + " " + std::to_string(nth));
      env.Reset();
      env.FailAt(FileOp(k), nth);
      const int status = Run(command, &env, &err);
      bool optional_unread = false;  // the fault struck the optional input
      for (const FaultEnv::Operation& op : env.log()) {
        optional_unread |=
            !optional.empty() && op.op == FileOp(k) && op.nth == nth && op.path.ends_with(optional);
      }
      if (status == 0 && optional_unread) {
        Set got = ReadSet(outputs);
        EXPECT_EQ(got.erase(optional_output), 1u);
        EXPECT_EQ(got, without);
      } else if (status == 0) {
        EXPECT_EQ(FolderListing(), listing);
        EXPECT_EQ(ReadSet(outputs), fresh);
      } else {
        EXPECT_EQ(FolderListing(), listing);
        ++failures;
        EXPECT_EQ(ReadSet(outputs), earlier);
        EXPECT_EQ(err.find(".partial-"), std::string::npos) << err;
        EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      }
      WriteSet(earlier);
    }
  }
  EXPECT_GT(failures, 5);
  cli::SetQuiet(false);
}

class OmbaFaultTest : public ::testing::Test {
 protected:
  ScratchDir scratch_;
};

TEST_F(OmbaFaultTest, EachFailingOperationOfExtractLeavesTheEarlierSetOrTheNewOne) {
  writer::Header h = writer::GridHeader(6, 7, 16);
  h.min_value = 1;
  h.max_value = 42;
  WriteRaster("r.OMB", h, MakeCells(6, 7, [](int r, int c) { return uint16_t(1 + r * 7 + c); }),
              true);
  WriteTextFile("r.clr", writer::ColourFileLine(1, 255, 0, 0) + writer::ColourFileLine(2, 0, 9, 0));
  WriteTextFile("r.prj", "PROJCS[\"a grid\"]\n");
  // The tool's own header, and the host's with the line the tool appends to
  // it, read and written again through the Env.
  for (const bool host_header : {false, true}) {
    SCOPED_TRACE(host_header ? "--host-header --byteorder-keyword" : "the precise header");
    const Command extract = [host_header](Env* env) {
      cli::ExtractOptions options;
      options.source = "r.OMB";
      options.destination = "out.bil";
      options.host_header = host_header;
      options.byteorder_keyword = host_header;
      return cli::RunExtract(options, env);
    };
    EachFaultLeavesTheEarlierSetOrTheNewOne(extract,
                                            {{"out.bil", "earlier cells"},
                                             {"out.hdr", "earlier header"},
                                             {"out.clr", "earlier colours"},
                                             {"out.prj", "earlier projection"}},
                                            "omba: extract: ", "/r.clr", "out.clr");
  }
}

// Pack's own writes, the raster's rows, its header field and row index and
// its colour file, go through the Env too.
TEST_F(OmbaFaultTest, EachFailingOperationOfPackLeavesTheEarlierSetOrTheNewOne) {
  writer::BilWriter bil;
  ASSERT_TRUE(bil.Open("img.bil", writer::GridHeader(6, 7, 8)).ok());
  for (int r = 0; r < 6; ++r) {
    std::vector<uint16_t> row(7);
    for (int c = 0; c < 7; ++c) row[size_t(c)] = static_cast<uint16_t>(1 + (r * 7 + c) % 40);
    ASSERT_TRUE(bil.AddRow(std::span<const uint16_t>(row)).ok());
  }
  ASSERT_TRUE(bil.Finish().ok());
  WriteTextFile("img.clr", "1 255 0 0\n2 0 9 0\n");
  const Command pack = [](Env* env) {
    cli::PackOptions options;
    options.source = "img.bil";
    options.destination = "out.OMB";
    return cli::RunPack(options, env);
  };
  EachFaultLeavesTheEarlierSetOrTheNewOne(
      pack, {{"out.OMB", "an earlier raster"}, {"out.clr", "earlier colours"}}, "omba: pack: ");
}

}  // namespace
}  // namespace omba::testing
