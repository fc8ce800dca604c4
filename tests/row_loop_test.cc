// The one row loop (extract/row_loop.h) against the cells the writer was
// given: every line of a request, whoever reads it (the calling thread or
// workers), in one batch or in many, sampled into the loop's own row or in
// place without slack; hooks before each of the calling thread's seeks; and
// a failure ending the loop where the lines reach it.
// The tsan preset runs this under ThreadSanitizer (ctest label `threads`).
#include "extract/row_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "port/env.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"

namespace omba {
namespace {

// Large enough for the rows to fall into several batches of 100 and for the lines to be shared
// among workers.
constexpr int kRows = 300;
constexpr int kColumns = 500;

// 16-bit cells; an 8-bit raster holds their low bytes.
uint16_t Cell(int r, int c) {
  // Where the condition below holds, the cells are noise. Elsewhere they are 400 to 408 and stay
  // equal over stretches of columns, so rows mix repeated and changing values. Those plain cells
  // are above 255, which makes a lost high byte visible: column 30 of row 0 is 401, and the 8-bit
  // raster holds 401 % 256 = 145.
  const uint32_t noise =
      (static_cast<uint32_t>(r) * 2654435761u) ^ (static_cast<uint32_t>(c) * 40503u);
  return static_cast<uint16_t>((c / 30 + r / 7) % 3 == 0 ? noise % 65536
                                                         : (r / 5 + c / 20) % 9 + 400);
}

// Lines that go down, repeat, skip, and come back up (mirrored).
RowRequest MixedRequest(int32_t first_row) {
  // Columns 0 to 498 by threes and 499 down to 4 by fives make 167 + 100 = 267 a line. The lines
  // number 300 + 75 repeats + 150 on the way up = 525. Row 299 ends the way down and starts the
  // way up, so it too appears twice in a row.
  RowRequest r;
  for (int32_t c = 0; c < kColumns; c += 3) r.columns.push_back(c);
  for (int32_t c = kColumns - 1; c >= 0; c -= 5) r.columns.push_back(c);
  for (int32_t row = 0; row < kRows; ++row) {
    r.lines.push_back(first_row + row);
    if (row % 4 == 0) r.lines.push_back(first_row + row);
  }
  for (int32_t row = kRows - 1; row >= 0; row -= 2) r.lines.push_back(first_row + row);
  return r;
}

// What a line must hold: the cells, low byte first.
std::vector<uint8_t> Expected(const RowRequest& r, int32_t line, int32_t first_row, bool sixteen) {
  std::vector<uint8_t> cells;
  for (int32_t c : r.columns) {
    // Requests number rows from the header's FirstRow while Cell counts from 0, hence the
    // subtraction.
    const uint16_t v = Cell(r.lines[static_cast<size_t>(line)] - first_row, c);
    cells.push_back(static_cast<uint8_t>(sixteen ? v : v % 256));
    if (sixteen) cells.push_back(static_cast<uint8_t>(v >> 8));
  }
  return cells;
}

// Keeps every line; optionally samples in place into lines of its own with a
// guard after each instead of slack, and fails at one line.
class Keeper final : public RowTaker {
 public:
  Keeper(size_t lines, size_t bytes, bool in_place, int32_t fail_at = -1)
      : bytes_(bytes),
        in_place_(in_place),
        fail_at_(fail_at),
        buffer_(lines * (bytes + kGuard), kGuardByte) {}
  // A writer: the policy then gives rows that lie together a worker.
  Taker kind() const override { return Taker::kWrites; }
  bool has_slack() const override { return !in_place_; }
  // A null destination makes the loop sample into its own row and hand that to Take. Otherwise the
  // cells go straight into this line's place, with the guard right behind it.
  uint8_t* Destination(int32_t line) override { return in_place_ ? At(line) : nullptr; }
  Status Take(int32_t line, const uint8_t* cells) override {
    // The default of -1 matches no line, so such a Keeper refuses nothing.
    if (line == fail_at_) return Status::Invalid("refused");
    // The line number must equal the count taken so far, which catches lines that are skipped,
    // repeated or out of order. Nothing here is locked, so calls to Take must not overlap, even
    // with workers.
    EXPECT_EQ(line, static_cast<int32_t>(taken.size())) << "lines in order";
    // In place, the cells are already at their destination, and memcpy must not be given
    // overlapping ranges.
    if (cells != At(line)) std::memcpy(At(line), cells, bytes_);
    taken.emplace_back(At(line), At(line) + bytes_);
    return Status::Ok();
  }
  bool GuardsIntact() const {
    // One step per line: its cells, then its guard.
    for (size_t i = 0; i < buffer_.size(); i += bytes_ + kGuard) {
      for (size_t g = 0; g < kGuard; ++g) {
        if (buffer_[i + bytes_ + g] != kGuardByte) return false;
      }
    }
    return true;
  }
  std::vector<std::vector<uint8_t>> taken;

 private:
  static constexpr size_t kGuard = kRangeSlack;
  static constexpr uint8_t kGuardByte = 0xA5;
  uint8_t* At(int32_t line) {
    return buffer_.data() + static_cast<size_t>(line) * (bytes_ + kGuard);
  }
  const size_t bytes_;
  const bool in_place_;
  const int32_t fail_at_;
  std::vector<uint8_t> buffer_;
};

// Fetches batches of a few rows, and says which; offered more than
// `most_fetched` (when not 0), it fetches only that many.
class Batches final : public RowBytes {
 public:
  Batches(int32_t per_batch, size_t most_fetched)
      : per_batch_(per_batch), most_fetched_(most_fetched) {}
  int32_t RowsPerBatch() const override { return per_batch_; }
  Status Fetch(std::span<const int32_t> rows, size_t* taken) override {
    // taken comes in as the number of rows offered and goes out as the number fetched. Lowering it
    // means that the loop has to offer the remaining rows again.
    if (most_fetched_ > 0) *taken = std::min(*taken, most_fetched_);
    fetched.insert(fetched.end(), rows.begin(), rows.begin() + static_cast<ptrdiff_t>(*taken));
    ++batches;
    return Status::Ok();
  }
  std::vector<int32_t> fetched;
  int batches = 0;

 private:
  int32_t per_batch_;
  size_t most_fetched_;
};

class CountSeeks final : public RowHooks {
 public:
  Status BeforeSeek(RasterReader&, int32_t row) override {
    rows.push_back(row);
    return Status::Ok();
  }
  std::vector<int32_t> rows;
};

class RowLoopTest : public ::testing::Test {
 protected:
  // Writes four rasters for each test, 8-bit and 16-bit, each with and without an index.
  void SetUp() override {
    for (const unsigned bits : {8u, 16u}) {
      const testing::Cells cells = testing::MakeCells(kRows, kColumns, [bits](int r, int c) {
        return static_cast<uint16_t>(bits == 16 ? Cell(r, c) : Cell(r, c) % 256);
      });
      for (const bool index : {true, false}) {
        testing::WriteRaster(Path(bits, index), writer::GridHeader(kRows, kColumns, bits), cells,
                             index);
      }
    }
  }
  std::string Path(unsigned bits, bool index) const {
    return scratch_.path() + "/r" + std::to_string(bits) + (index ? "i" : "") + ".omb";
  }
  testing::ScratchDir scratch_;
};

struct Case {
  const char* name;
  int most_threads = 0;
  int32_t per_batch = 0;  // 0: no RowBytes
  bool in_place = false;
  size_t most_fetched = 0;  // of the rows offered, when not 0
};

TEST_F(RowLoopTest, EveryWayOfReadingGivesTheSameLines) {
  const Case cases[] = {
      {.name = "calling thread"},
      {.name = "calling thread, in place without slack", .in_place = true},
      {.name = "workers", .most_threads = 3},
      {.name = "workers, in place without slack", .most_threads = 3, .in_place = true},
      {.name = "batches of 7 rows", .per_batch = 7},
      {.name = "batches of 100 rows on workers", .most_threads = 3, .per_batch = 100},
      {.name = "offered 100 rows, fetches 9", .per_batch = 100, .most_fetched = 9},
  };
  for (const unsigned bits : {8u, 16u}) {
    for (const bool index : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", " << bits << "-bit" << (index ? ", indexed" : ", no index"));
        RasterReader reader;
        ASSERT_TRUE(reader.Open(*Env::Default(), Path(bits, index)).ok());
        const int32_t first = reader.header().FirstRow;
        const RowRequest request = MixedRequest(first);
        const size_t bytes = static_cast<size_t>(request.LineBytes(bits == 16));
        Keeper keeper(request.lines.size(), bytes, c.in_place);
        Batches batches(c.per_batch, c.most_fetched);
        CountSeeks seeks;
        uint64_t others = 0;
        const Status s = ReadRows(reader, request, keeper,
                                  {.most_threads = c.most_threads,
                                   .bytes = c.per_batch > 0 ? &batches : nullptr,
                                   .hooks = &seeks},
                                  &others);
        ASSERT_TRUE(s.ok()) << s.message();
        ASSERT_EQ(keeper.taken.size(), request.lines.size());
        for (size_t line = 0; line < request.lines.size(); ++line) {
          ASSERT_EQ(keeper.taken[line],
                    Expected(request, static_cast<int32_t>(line), first, bits == 16))
              << "line " << line;
        }
        EXPECT_TRUE(keeper.GuardsIntact()) << "nothing stored past a line";
        // Each distinct row once: fetched in its batch, sought by whoever reads it.
        std::vector<int32_t> distinct;
        // Only neighbours that are equal are merged, so a row met again on the way up counts
        // again: 525 lines - 75 repeats - 1 for row 299 = 449.
        for (int32_t row : request.lines) {
          if (distinct.empty() || distinct.back() != row) distinct.push_back(row);
        }
        if (c.per_batch > 0) {
          EXPECT_EQ(batches.fetched, distinct);
          // The number of batches is rounded up: 449 rows take 65 batches of 7, 5 of 100, or 50
          // when 9 are fetched at a time.
          const size_t per_batch = c.most_fetched > 0 ? c.most_fetched : size_t(c.per_batch);
          EXPECT_EQ(batches.batches,
                    static_cast<int>((distinct.size() + per_batch - 1) / per_batch));
        }
        // With workers, the calling thread's seeks need not cover every row, so the hook's list is
        // compared only without them.
        if (c.most_threads == 0) {
          EXPECT_EQ(seeks.rows, distinct);
        }
        // A lower bound, so decoding additional rows on the way is allowed.
        EXPECT_GE(reader.rows_decoded() + others, distinct.size());
        if (c.most_threads > 0 && index) {
          EXPECT_GT(others, 0u) << "workers read rows";
        }
      }
    }
  }
}

TEST_F(RowLoopTest, AFailureEndsTheLoopWithNothingTakenAfterIt) {
  for (const int threads : {0, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " workers");
    RasterReader reader;
    ASSERT_TRUE(reader.Open(*Env::Default(), Path(8, true)).ok());
    const RowRequest request = MixedRequest(reader.header().FirstRow);
    Keeper keeper(request.lines.size(), static_cast<size_t>(request.LineBytes(false)), false, 200);
    uint64_t others = 0;
    const Status s = ReadRows(reader, request, keeper, {.most_threads = threads}, &others);
    EXPECT_EQ(s.message(), "refused");
    EXPECT_EQ(keeper.taken.size(), 200u);
  }
}

TEST_F(RowLoopTest, AHookOrABatchThatFailsEndsTheLoopBeforeItsRow) {
  class RefuseRow final : public RowHooks {
   public:
    Status BeforeSeek(RasterReader&, int32_t row) override {
      return row == refused ? Status::Invalid("hook") : Status::Ok();
    }
    int32_t refused = 0;
  };
  class RefuseSecondBatch final : public RowBytes {
   public:
    int32_t RowsPerBatch() const override { return 50; }
    Status Fetch(std::span<const int32_t>, size_t*) override {
      // Leaving the count as it came accepts all rows offered, so the first batch is the full 50.
      return ++batches == 2 ? Status::Invalid("bring") : Status::Ok();
    }
    int batches = 0;
  };
  RasterReader reader;
  ASSERT_TRUE(reader.Open(*Env::Default(), Path(16, false)).ok());
  const RowRequest request = MixedRequest(reader.header().FirstRow);
  const size_t bytes = static_cast<size_t>(request.LineBytes(true));
  uint64_t others = 0;

  RefuseRow hook;
  hook.refused = reader.header().FirstRow + 10;
  Keeper before_hook(request.lines.size(), bytes, false);
  EXPECT_EQ(ReadRows(reader, request, before_hook, {.hooks = &hook}, &others).message(), "hook");
  EXPECT_EQ(before_hook.taken.size(), 13u) << "rows 0 to 9, row 0, 4 and 8 twice";

  RefuseSecondBatch bring;
  Keeper before_batch(request.lines.size(), bytes, false);
  // The same reader is used again after the hook's failure, so a loop that ended early must leave
  // it able to start over from the first row.
  EXPECT_EQ(ReadRows(reader, request, before_batch, {.bytes = &bring}, &others).message(), "bring");
  EXPECT_EQ(before_batch.taken.size(), 63u) << "rows 0 to 49, 13 of them twice";
}

}  // namespace
}  // namespace omba
