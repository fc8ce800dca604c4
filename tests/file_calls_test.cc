// The file calls a view costs through the platform's files, counted by the
// test Env: sampled rows that lie close together in the file come many to a
// read, rows far apart one to a read, each file is opened or created once,
// and an output is compared with the inputs only where it replaces a file,
// the inputs identified once a call. The bounds are what the reads of a view
// must keep below, as the remote requests' are; where rows come together is
// the file's BytesPerCall(), here the POSIX one.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "ombalib/ombalib.h"
#include "support/fault_env.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"

namespace omba {
namespace {

using testing::FaultEnv;
using testing::FileOp;
using testing::ScopedTestEnv;

// Noise: literals only, each row about 404 bytes in the file.
constexpr int kRows = 2000, kColumns = 400;

class FileCallsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    std::mt19937 random(3);
    const testing::Cells cells = testing::MakeCells(
        kRows, kColumns, [&](int, int) { return static_cast<uint16_t>(random() % 256); });
    testing::WriteRaster("src.omb", writer::GridHeader(kRows, kColumns, 8), cells, true);
  }

  // The operations of kind `op` on each file of one GetImage of the whole
  // raster to `columns` x `rows` cells.
  std::map<std::string, int> CountsOf(FileOp op, int32_t columns, int32_t rows) {
    env_.Reset();
    MapBounds bounds{0, kRows, kColumns, 0};
    {
      ScopedTestEnv installed(&env_);
      EXPECT_EQ(GetImage("src.omb", "out", &bounds, columns, rows), -1);
    }
    return Tally(op);
  }

  // The operations of kind `op` on each file of the call last made.
  std::map<std::string, int> Tally(FileOp op) const {
    std::map<std::string, int> counts;
    for (const FaultEnv::Operation& o : env_.log()) {
      if (o.op == op) ++counts[o.path.substr(o.path.rfind('/') + 1)];
    }
    return counts;
  }

  FaultEnv env_;
};

TEST_F(FileCallsTest, RowsCloseTogetherComeManyToARead) {
  struct Case {
    int32_t rows;    // the view's, each a distinct source row
    int most_reads;  // of the raster, the header's and the row index's included
  };
  const Case cases[] = {
      // Every 12th or 13th row: 4.4 to 4.8 KB between rows, 17 rows to a
      // read (each told of the 16 after it).
      {160, 2 + (160 + 15) / 16},
      // Every 100th: 40 KB between rows, far more than a call costs.
      {20, 2 + 20},
  };
  for (const Case& c : cases) {
    const std::map<std::string, int> reads = CountsOf(FileOp::kRead, 100, c.rows);
    SCOPED_TRACE(std::to_string(c.rows) + " rows");
    EXPECT_GT(reads.at("src.omb"), 2);
    EXPECT_LE(reads.at("src.omb"), c.most_reads);
  }
}

// An output is made new in one open, which no input can be, and compared
// with the inputs only where a file has its name already: then, after the
// create-new that failed, the file there is opened where it is, asked of
// its identity and emptied, so that the file it replaces is opened once;
// the raster is asked through the file the call holds open, and only the
// colour file, read later, is identified by its name, once for the call.
TEST_F(FileCallsTest, EachOutputIsCreatedOnceAndComparedOnlyOverAnOldFile) {
  using Counts = std::map<std::string, int>;
  struct Case {
    const char* outputs;
    Counts opens;
    Counts by_name;    // identified by name: a lookup of its own
    Counts open_file;  // identified through a file open already
    Counts emptied;
  };
  const Case cases[] = {
      // The colour file is looked for once and found missing.
      {"new", {{"src.omb", 1}, {"src.clr", 1}, {"out.hdr", 1}, {"out", 1}}, {}, {}, {}},
      {"left by the call before",
       {{"src.omb", 1}, {"src.clr", 1}, {"out.hdr", 2}, {"out", 2}},
       {{"src.clr", 1}},
       {{"out.hdr", 1}, {"out", 1}, {"src.omb", 1}},
       {{"out.hdr", 1}, {"out", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("outputs ") + c.outputs);
    EXPECT_EQ(CountsOf(FileOp::kOpen, 100, 200), c.opens);
    EXPECT_EQ(Tally(FileOp::kIdentify), c.by_name);
    EXPECT_EQ(Tally(FileOp::kIdentifyOpenFile), c.open_file);
    EXPECT_EQ(Tally(FileOp::kTruncate), c.emptied);
  }
}

}  // namespace
}  // namespace omba
