// The policy of the worker threads (extract/worker_policy.h), exactly: how
// many workers each kind of request gets, and the ring they hand rows over
// through.
#include "extract/worker_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace omba {
namespace {

// A request through the row index of a file that takes concurrent reads.
constexpr RowWork kIndexed{.rows = 300, .reads_concurrently = true, .through_index = true};

TEST(WorkerPolicyTest, WorkersAreAsManyAsTheRowsKeepBusy) {
  struct Case {
    const char* name;
    RowWork work;
    int most;
    int workers;
  };
  RowWork apart = kIndexed;
  apart.reads = 300;
  // 300 rows of 8000 bytes in 10 reads.
  RowWork together = kIndexed;
  together.reads = 10;
  together.bytes = 300 * 8000;
  const auto writing = [&](int64_t lines, int64_t line_bytes) {
    RowWork w = together;
    w.lines = lines;
    w.line_bytes = line_bytes;
    return w;
  };
  // 300 rows of 1300 bytes, each 570 items: short runs and literals.
  RowWork dotted = writing(300, 1920);
  dotted.bytes = 300 * 1300;
  RowWork dotted_counted = dotted;
  dotted_counted.items_per_row = 570;
  RowWork copied = writing(300, 960);
  copied.taker = Taker::kCopies;
  RowWork short_copied = copied;
  short_copied.bytes = 300 * 500;
  RowWork few = apart;
  few.rows = 100;
  RowWork too_few = apart;
  too_few.rows = 63;
  RowWork one_thread_file = apart;
  one_thread_file.reads_concurrently = false;
  RowWork walked{.rows = 300, .reads_concurrently = true, .in_order = true};
  RowWork walked_back{.rows = 300, .reads_concurrently = true, .in_order = false};
  const std::vector<Case> cases = {
      {"rows each read on their own", apart, 4, 4},
      {"as many as allowed", apart, 2, 2},
      {"one per 64 rows", few, 4, 1},
      {"too few rows to be worth a thread", too_few, 4, 0},
      {"none allowed", apart, 0, 0},
      {"a file read from one thread only", one_thread_file, 4, 0},
      {"one walks the rows in order without the index", walked, 4, 1},
      {"going back walks from the top again", walked_back, 4, 0},
      // 8000 bytes a row against 3008 bytes' worth of writes: 2 + 1.
      {"short lines written once", writing(300, 960), 4, 3},
      {"long lines written four times", writing(1200, 8000), 4, 1},
      {"no writes counted: 8000 / 2048 + 1", writing(0, 0), 4, 4},
      {"only copied: 8000 / 1024, at most 4", copied, 4, 4},
      {"short rows only copied", short_copied, 4, 0},
      // Against 3968 bytes' worth of writes a row: 1300 bytes, 1300 + 570 * 8.
      {"short rows, their items not known", dotted, 4, 1},
      {"short rows of many items", dotted_counted, 4, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkerThreadsFor(c.work, c.most), c.workers) << c.name;
  }
}

TEST(WorkerPolicyTest, TheRingHoldsTwoClaimsAWorkerOrAQuarterMegabyte) {
  struct Case {
    int32_t rows;
    int threads;
    size_t row_bytes;
    int32_t claim, slots;
  };
  const std::vector<Case> cases = {
      {.rows = 1080, .threads = 1, .row_bytes = 1920, .claim = 16, .slots = 136},
      {.rows = 300, .threads = 4, .row_bytes = 100, .claim = 9, .slots = 300},
      {.rows = 10, .threads = 4, .row_bytes = 10, .claim = 1, .slots = 10},
      {.rows = 1080, .threads = 4, .row_bytes = 64000, .claim = 16, .slots = 128},
      {.rows = 64, .threads = 1, .row_bytes = 1 << 20, .claim = 8, .slots = 16},
  };
  for (const Case& c : cases) {
    const RingShape shape = RingShapeFor(c.rows, c.threads, c.row_bytes);
    SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.row_bytes) + " bytes, " +
                 std::to_string(c.threads) + " workers");
    EXPECT_EQ(shape.claim, c.claim);
    EXPECT_EQ(shape.slots, c.slots);
    EXPECT_EQ(shape.spin, std::chrono::microseconds(200));
  }
}

}  // namespace
}  // namespace omba
