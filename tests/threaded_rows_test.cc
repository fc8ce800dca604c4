// Rows sampled on worker threads (extract/threaded_rows.h) against the
// calling thread's own reading: the same cells for every row and column set,
// the same failure at the same row with nothing taken after it, and
// GetImage writing the same files, byte for byte, with workers and without.
// Tiny rings, with no spinning, take every wait and wake of the hand-over.
// The tsan preset runs this under ThreadSanitizer (ctest label `threads`).
#include "extract/threaded_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "extract/row_sampler.h"
#include "hostapi/file_table.h"
#include "hostapi/host_env.h"
#include "ombalib/ombalib.h"
#include "port/env.h"
#include "port/memory_file.h"
#include "reader/raster_reader.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

constexpr int kRows = 600;
constexpr int kColumns = 700;

// Stretches of classes with noise between them: runs and literals.
uint16_t Cell(int r, int c, unsigned bits) {
  const uint32_t noise =
      (static_cast<uint32_t>(r) * 2654435761u) ^ (static_cast<uint32_t>(c) * 40503u);
  if ((c / 40 + r / 9) % 4 == 0) return static_cast<uint16_t>(noise % (bits == 16 ? 65536 : 256));
  return static_cast<uint16_t>((r / 6 + c / 25) % 11 + (bits == 16 ? 3000 : 0));
}

void WriteTestRaster(const std::string& path, unsigned bits, bool with_index) {
  const testing::Cells cells =
      testing::MakeCells(kRows, kColumns, [bits](int r, int c) { return Cell(r, c, bits); });
  testing::WriteRaster(path, writer::GridHeader(kRows, kColumns, bits), cells, with_index);
}

// Every k of `rows` as the calling thread reads it.
std::vector<std::vector<uint8_t>> ReadOnCaller(const std::string& path,
                                               const std::vector<int32_t>& columns,
                                               const std::vector<int32_t>& rows, Status* failure) {
  RasterReader reader;
  EXPECT_TRUE(reader.Open(*Env::Default(), path).ok());
  const size_t bytes = columns.size() * (reader.sixteen_bit() ? 2 : 1);
  std::vector<uint8_t> out(bytes + kRangeSlack);
  RowSampler sampler(columns, reader.columns(), reader.sixteen_bit(), out.data());
  std::vector<std::vector<uint8_t>> taken;
  for (int32_t row : rows) {
    Status s = reader.SeekRow(row);
    if (s.ok()) s = sampler.Sample([&](auto& sink) { return reader.ReadNextRow(sink); });
    if (!s.ok()) {
      *failure = s;
      break;
    }
    taken.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes));
  }
  return taken;
}

struct Taken {
  std::optional<Status> result;
  std::vector<std::vector<uint8_t>> rows;
};

// What the taker does after taking row k, beside keeping its cells.
using AfterTake = std::function<Status(int32_t k)>;

// `shape` nullopt: the policy's (RingShapeFor), for a processor a thread
// unless `processors` says how many.
Taken ReadOnWorkers(const std::string& path, const std::vector<int32_t>& columns,
                    const std::vector<int32_t>& rows, int threads,
                    std::optional<RingShape> shape = std::nullopt,
                    const AfterTake& after_take = nullptr, int processors = 0) {
  RasterReader reader;
  EXPECT_TRUE(reader.Open(*Env::Default(), path).ok());
  EXPECT_TRUE(reader.LoadRowIndex().ok());
  const size_t bytes = columns.size() * (reader.sixteen_bit() ? 2 : 1);
  Taken taken;
  uint64_t others = 0;
  taken.result = ReadRowsOnWorkers(
      reader, columns, rows, threads,
      shape.value_or(RingShapeFor(static_cast<int32_t>(rows.size()), threads, bytes,
                                  processors > 0 ? processors : threads + 1)),
      [&](int32_t k, const uint8_t* cells) {
        EXPECT_EQ(k, static_cast<int32_t>(taken.rows.size()));
        taken.rows.emplace_back(cells, cells + bytes);
        return after_take ? after_take(k) : Status::Ok();
      },
      &others);
  // Past a failure the workers may have read ahead.
  if (reader.has_row_index() && taken.result->ok()) {
    EXPECT_EQ(reader.rows_decoded() + others, taken.rows.size()) << "each row decoded once";
  }
  return taken;
}

std::vector<int32_t> Spaced(int32_t first, int32_t count, int32_t step) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

class ThreadedRowsTest : public testing::LibraryTest {};

TEST_F(ThreadedRowsTest, WorkersTakeTheCellsTheCallingThreadReads) {
  struct Case {
    const char* name;
    std::vector<int32_t> columns;  // counted from 0
    std::vector<int32_t> rows;     // rows of the header (from 1)
  };
  std::vector<int32_t> mirrored = Spaced(0, 233, 3);
  std::reverse(mirrored.begin(), mirrored.end());
  std::vector<int32_t> enlarged;
  for (int32_t c = 100; c < 400; ++c) enlarged.insert(enlarged.end(), {c, c});
  const std::vector<Case> cases = {
      {"reduced, rows apart", Spaced(1, 233, 3), Spaced(1, 150, 4)},
      {"a window at full size, rows together", Spaced(50, 400, 1), Spaced(100, 300, 1)},
      {"enlarged columns, every row", enlarged, Spaced(1, kRows, 1)},
      {"mirrored columns, a few rows", mirrored, Spaced(3, 70, 7)},
  };
  for (unsigned bits : {8u, 16u}) {
    for (bool with_index : {true, false}) {
      const std::string path = "src" + std::to_string(bits) + (with_index ? "i" : "") + ".omb";
      WriteTestRaster(path, bits, with_index);
      for (const Case& c : cases) {
        Status none;
        const auto expected = ReadOnCaller(path, c.columns, c.rows, &none);
        ASSERT_TRUE(none.ok()) << none.message();
        for (int threads : {1, 2, 4}) {
          if (!with_index && threads > 1) continue;  // one worker walks a raster without an index
          // A processor each (both sides spin a while), or one for all (none spins).
          for (int processors : {threads + 1, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", " + path + ", " + std::to_string(threads) +
                         " workers on " + std::to_string(processors) + " processors");
            const Taken taken =
                ReadOnWorkers(path, c.columns, c.rows, threads, std::nullopt, nullptr, processors);
            ASSERT_TRUE(taken.result.has_value());
            EXPECT_TRUE(taken.result->ok()) << taken.result->message();
            EXPECT_TRUE(taken.rows == expected);
          }
        }
      }
    }
  }
}

TEST_F(ThreadedRowsTest, AMalformedRowEndsTheRowsWhereTheCallingThreadStops) {
  // Row 5 lies in the first rows claimed, which the calling thread samples
  // itself while the workers start; row 301 in a worker's.
  for (const int32_t broken : {5, 301}) {
    SCOPED_TRACE("row " + std::to_string(broken));
    WriteTestRaster("src.omb", 8, true);
    // The row starts with a literal of length zero.
    int64_t start = 0;
    {
      RasterReader reader;
      ASSERT_TRUE(reader.Open(*Env::Default(), scratch_.Full("src.omb")).ok());
      ASSERT_TRUE(reader.LoadRowIndex().ok());
      start = reader.row_index()->RowStart(broken - 1);
    }
    testing::Bytes bytes = testing::ReadFile("src.omb");
    bytes[static_cast<size_t>(start)] = 0;
    bytes[static_cast<size_t>(start) + 1] = 0;
    testing::WriteFile("src.omb", bytes);

    const std::vector<int32_t> columns = Spaced(0, 350, 2);
    const std::vector<int32_t> rows = Spaced(1, kRows, 1);
    Status failure;
    const auto expected = ReadOnCaller("src.omb", columns, rows, &failure);
    ASSERT_EQ(expected.size(), static_cast<size_t>(broken - 1));
    // Also claims of 3 rows, so that row 301 lies inside one, on a ring of
    // 4 with no spinning.
    const std::vector<std::pair<int, std::optional<RingShape>>> runs = {
        {1, std::nullopt}, {3, std::nullopt}, {3, RingShape{.claim = 3, .slots = 4, .spin = {}}}};
    for (const auto& [threads, shape] : runs) {
      const Taken taken = ReadOnWorkers("src.omb", columns, rows, threads, shape);
      EXPECT_EQ(taken.result->code(), Status::Code::kCorrupt);
      EXPECT_EQ(taken.result->message(), failure.message());
      EXPECT_TRUE(taken.rows == expected) << "the rows before it, and none after";
    }
  }
}

TEST_F(ThreadedRowsTest, ATakerThatFailsEndsTheWork) {
  WriteTestRaster("src.omb", 16, true);
  const Taken taken = ReadOnWorkers(
      "src.omb", Spaced(0, 100, 7), Spaced(1, 400, 1), 3, std::nullopt,
      [](int32_t k) { return k == 10 ? Status::Invalid("the taker failed") : Status::Ok(); });
  EXPECT_EQ(taken.result->message(), "the taker failed");
  EXPECT_EQ(taken.rows.size(), 11u);
}

// A raster in memory whose reads past `from`, once armed, run out of
// memory, as an allocation of the reading would.
class HeapRunsOutFile : public MemoryFile {
 public:
  HeapRunsOutFile(std::span<const uint8_t> bytes, int64_t from) : MemoryFile(bytes), from_(from) {}
  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    if (armed_ && offset + n > from_) throw std::bad_alloc();
    return MemoryFile::Read(offset, n, dst, got);
  }
  bool ReadsConcurrently() const override { return true; }
  void Arm() { armed_ = true; }

 private:
  const int64_t from_;
  std::atomic<bool> armed_{false};
};

// A heap that runs out while the workers read ends the work as kOutOfMemory
// at the row that met it, with the rows before it taken and none after: an
// outcome, not an exception thrown across the caller.
TEST_F(ThreadedRowsTest, AnExhaustedHeapIsAStatusAtItsRow) {
  WriteTestRaster("src.omb", 8, true);
  const testing::Bytes bytes = testing::ReadFile("src.omb");
  const std::vector<int32_t> columns = Spaced(0, 350, 2);
  const std::vector<int32_t> rows = Spaced(1, kRows, 1);
  Status none;
  const auto all = ReadOnCaller("src.omb", columns, rows, &none);
  const int32_t row = 301;
  {
    RasterReader reader;
    ASSERT_TRUE(reader.Open(*Env::Default(), scratch_.Full("src.omb")).ok());
    ASSERT_TRUE(reader.LoadRowIndex().ok());
    const int64_t start = reader.row_index()->RowStart(row - 1);
    ASSERT_TRUE(reader.Close().ok());
    auto file = std::make_unique<HeapRunsOutFile>(bytes, start);
    HeapRunsOutFile* heap = file.get();
    ASSERT_TRUE(reader.Open(std::move(file), "src.omb").ok());
    ASSERT_TRUE(reader.LoadRowIndex().ok());
    heap->Arm();
    std::vector<std::vector<uint8_t>> taken;
    uint64_t others = 0;
    const std::optional<Status> result = ReadRowsOnWorkers(
        reader, columns, rows, 3, RingShapeFor(kRows, 3, columns.size(), 4),
        [&](int32_t, const uint8_t* cells) {
          taken.emplace_back(cells, cells + columns.size());
          return Status::Ok();
        },
        &others);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->code(), Status::Code::kOutOfMemory);
    // A read ahead meets the end of the heap rows before the row itself.
    EXPECT_LT(taken.size(), static_cast<size_t>(row));
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), all.begin()));
  }
}

// Runs `work` on a thread of its own and ends the test program when it is
// not done within `limit`: a hang in the hand-over is a failure of its own,
// which ThreadSanitizer would not report and ctest would wait out.
void EndsWithin(std::chrono::seconds limit, const std::string& what,
                const std::function<void()>& work) {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  std::thread runner([&] {
    work();
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  if (!done_cv.wait_for(lock, limit, [&] { return done; })) {
    std::fprintf(stderr, "%s did not end within %lld s: the hand-over hangs\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

constexpr std::chrono::seconds kHangLimit{60};
constexpr std::chrono::microseconds kNoSpin{0};
constexpr std::chrono::microseconds kSpinAsPolicy{200};

// Rings of a few slots and claims of a row or a few, on more workers than
// claims fit: each worker waits for its slots and the consumer for its row.
// With no spinning both sleep at once; a taker that stalls now and then
// makes the workers spin past their time and sleep. Claims of 16 rows wake
// the consumer after kRowsPerWake rows, shorter ones at a claim's last.
TEST_F(ThreadedRowsTest, TinyRingsHandOverEveryRowInOrder) {
  struct Case {
    const char* name;
    RingShape shape;
    int threads;
    int stall_every;  // the taker sleeps 1 ms after every so many rows; 0: never
  };
  const std::vector<Case> cases = {
      {"two slots, one-row claims", {.claim = 1, .slots = 2, .spin = kNoSpin}, 4, 0},
      {"one slot", {.claim = 1, .slots = 1, .spin = kNoSpin}, 3, 0},
      {"three slots, two-row claims", {.claim = 2, .slots = 3, .spin = kNoSpin}, 3, 0},
      {"claims that fill the ring", {.claim = 4, .slots = 4, .spin = kNoSpin}, 2, 0},
      {"long claims", {.claim = 16, .slots = 40, .spin = kNoSpin}, 3, 0},
      {"two slots, a stalling taker", {.claim = 1, .slots = 2, .spin = kSpinAsPolicy}, 4, 37},
      {"long claims, a stalling taker", {.claim = 16, .slots = 32, .spin = kSpinAsPolicy}, 2, 50},
      {"a worker alone", {.claim = 2, .slots = 2, .spin = kNoSpin}, 1, 0},
  };
  WriteTestRaster("src.omb", 8, true);
  WriteTestRaster("plain.omb", 8, false);
  const std::vector<int32_t> columns = Spaced(3, 300, 2);
  const std::vector<int32_t> rows = Spaced(1, 300, 2);
  Status none;
  const auto expected = ReadOnCaller("src.omb", columns, rows, &none);
  ASSERT_TRUE(none.ok()) << none.message();
  for (const Case& c : cases) {
    for (const char* path : {"src.omb", "plain.omb"}) {
      const int threads = std::string(path) == "plain.omb" ? 1 : c.threads;
      SCOPED_TRACE(std::string(c.name) + ", " + path);
      EndsWithin(kHangLimit, c.name, [&] {
        const Taken taken = ReadOnWorkers(path, columns, rows, threads, c.shape, [&](int32_t k) {
          if (c.stall_every > 0 && k % c.stall_every == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          return Status::Ok();
        });
        ASSERT_TRUE(taken.result.has_value());
        EXPECT_TRUE(taken.result->ok()) << taken.result->message();
        EXPECT_TRUE(taken.rows == expected);
      });
    }
  }
}

// Workers that start before the calling thread claims may fill the ring with
// the first claims; the calling thread must then claim nothing rather than a
// later claim, whose slots only it frees by taking rows. Two slots and more
// workers than claims fit make that the usual order.
TEST_F(ThreadedRowsTest, TheCallingThreadNeverWaitsForSlotsOnlyItFrees) {
  WriteTestRaster("src.omb", 8, true);
  const std::vector<int32_t> columns = Spaced(0, 100, 7);
  const std::vector<int32_t> rows = Spaced(1, 120, 5);
  Status none;
  const auto expected = ReadOnCaller("src.omb", columns, rows, &none);
  EndsWithin(kHangLimit, "the first claim", [&] {
    for (int run = 0; run < 40; ++run) {
      const Taken taken =
          ReadOnWorkers("src.omb", columns, rows, 6, RingShape{.claim = 1, .slots = 2, .spin = {}});
      EXPECT_TRUE(taken.result->ok()) << taken.result->message();
      EXPECT_TRUE(taken.rows == expected) << "run " << run;
    }
  });
}

// A taker that fails or throws while workers sleep for slots: they are woken,
// stopped and joined, and nothing is taken after it.
TEST_F(ThreadedRowsTest, AFailingOrThrowingTakerStopsSleepingWorkers) {
  WriteTestRaster("src.omb", 16, true);
  const std::vector<int32_t> columns = Spaced(0, 100, 7);
  const std::vector<int32_t> rows = Spaced(1, 400, 1);
  for (const RingShape shape : {RingShape{.claim = 1, .slots = 2, .spin = kNoSpin},
                                RingShape{.claim = 2, .slots = 3, .spin = kSpinAsPolicy}}) {
    SCOPED_TRACE(std::to_string(shape.claim) + "-row claims");
    EndsWithin(kHangLimit, "a failing taker", [&] {
      const Taken taken = ReadOnWorkers("src.omb", columns, rows, 4, shape, [](int32_t k) {
        // Long enough for the workers to fill the ring and sleep.
        if (k == 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return k == 20 ? Status::Invalid("the taker failed") : Status::Ok();
      });
      EXPECT_EQ(taken.result->message(), "the taker failed");
      EXPECT_EQ(taken.rows.size(), 21u);
    });
    EndsWithin(kHangLimit, "a throwing taker", [&] {
      EXPECT_THROW(ReadOnWorkers("src.omb", columns, rows, 4, shape,
                                 [](int32_t k) {
                                   if (k == 30) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                     throw std::runtime_error("the taker threw");
                                   }
                                   return Status::Ok();
                                 }),
                   std::runtime_error);
    });
  }
}

TEST_F(ThreadedRowsTest, WorkersAreStartedOnlyWhereTheyCanRead) {
  WriteTestRaster("src.omb", 8, true);
  WriteTestRaster("plain.omb", 8, false);
  const auto workers = [](const std::string& path, const std::vector<int32_t>& rows, int most) {
    RasterReader reader;
    EXPECT_TRUE(reader.Open(*Env::Default(), path).ok());
    EXPECT_TRUE(reader.LoadRowIndex().ok());
    return WorkerThreadsFor(reader, rows, most);
  };
  // Rows from the top and the bottom in turn: each comes in a read of its own.
  std::vector<int32_t> apart;
  for (int32_t row = 1; row <= 150; ++row) apart.insert(apart.end(), {row, row + 300});
  std::vector<int32_t> descending = Spaced(1, 300, 2);
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(workers("src.omb", apart, 4), 4) << "rows each read on their own";
  EXPECT_EQ(workers("src.omb", apart, 2), 2);
  EXPECT_EQ(workers("src.omb", Spaced(1, 300, 2), 4), 1) << "short rows many to a read";
  EXPECT_EQ(workers("src.omb", descending, 4), 4) << "in any order through the index";
  EXPECT_EQ(workers("src.omb", Spaced(1, 20, 2), 4), 0) << "too few rows to be worth a thread";
  EXPECT_EQ(workers("src.omb", apart, 0), 0) << "none allowed";
  EXPECT_EQ(workers("plain.omb", Spaced(1, 300, 2), 4), 1) << "one walks the rows in order";
  EXPECT_EQ(workers("plain.omb", descending, 4), 0) << "going back walks from the top again";
}

// Rows many to a read get as many workers as decode them in the time their
// writes take: long rows of 16-bit noise (8 KB each) need more than one for
// short lines, one for long lines written four times each.
TEST_F(ThreadedRowsTest, RowsThatComeTogetherGetTheWorkersTheirWritesKeepBusy) {
  testing::WriteRaster(
      "noise.omb", writer::GridHeader(300, 4000, 16),
      testing::MakeCells(300, 4000, [](int r, int c) { return Cell(r, c, 16) ^ c; }), true);
  RasterReader reader;
  ASSERT_TRUE(reader.Open(*Env::Default(), scratch_.Full("noise.omb")).ok());
  ASSERT_TRUE(reader.LoadRowIndex().ok());
  const std::vector<int32_t> rows = Spaced(1, 300, 1);
  EXPECT_GE(WorkerThreadsFor(reader, rows, 4, Taker::kWrites, 300, 960), 2)
      << "one short line each";
  EXPECT_EQ(WorkerThreadsFor(reader, rows, 4, Taker::kWrites, 1200, 8000), 1)
      << "four long lines each";
  EXPECT_EQ(WorkerThreadsFor(reader, rows, 4, Taker::kCopies, 300, 960), 4) << "only copied";
}

// Rows of runs of three cells: 2667 bytes a row, against 3048 bytes' worth of
// writes, but 1333 items, which the policy counts in a few of the rows.
TEST_F(ThreadedRowsTest, RowsOfManyItemsGetTheWorkersTheirDecodingKeepsBusy) {
  const auto runs_of_three = [](int r, int c) { return static_cast<uint16_t>((c / 3 + r) % 7); };
  testing::WriteRaster("runs.omb", writer::GridHeader(300, 4000, 8),
                       testing::MakeCells(300, 4000, runs_of_three), true);
  RasterReader reader;
  ASSERT_TRUE(reader.Open(*Env::Default(), scratch_.Full("runs.omb")).ok());
  ASSERT_TRUE(reader.LoadRowIndex().ok());
  EXPECT_EQ(WorkerThreadsFor(reader, Spaced(1, 300, 1), 4, Taker::kWrites, 300, 1000), 4);
  EXPECT_EQ(reader.rows_decoded(), 0u) << "counted by a reader of its own";
}

// GetImage's files with three workers and with none, on a view through the
// index, one without it, and a raster whose row fails half-way.
TEST_F(ThreadedRowsTest, GetImageWritesTheSameFilesWithWorkers) {
  WriteTestRaster("src.omb", 16, true);
  WriteTestRaster("plain.omb", 8, false);
  testing::Bytes bad = testing::ReadFile("src.omb");
  {
    RasterReader reader;
    ASSERT_TRUE(reader.Open(*Env::Default(), scratch_.Full("src.omb")).ok());
    ASSERT_TRUE(reader.LoadRowIndex().ok());
    const auto start = static_cast<size_t>(reader.row_index()->RowStart(400));
    bad[start] = 0;
    bad[start + 1] = 0;
  }
  testing::WriteFile("bad.omb", bad);
  struct View {
    const char* source;
    MapBounds bounds;
    int32_t columns, rows;
  };
  const std::vector<View> views = {
      {"src.omb", {0, kRows, kColumns, 0}, 350, 300},
      {"src.omb", {100, 500, 400, 200}, 900, 600},
      {"plain.omb", {0, kRows, kColumns, 0}, 233, 200},
      {"bad.omb", {0, kRows, kColumns, 0}, 350, kRows},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.source);
    std::vector<int32_t> results;
    std::vector<testing::Bytes> raws;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> messages;
    for (int threads : {0, 3}) {
      SetWorkerThreadsForTesting(threads);
      const size_t messages_before = testing::Messages().size();
      MapBounds bounds = v.bounds;
      results.push_back(GetImage(v.source, "out.bil", &bounds, v.columns, v.rows));
      raws.push_back(testing::ReadFile("out"));
      headers.push_back(testing::ReadText("out.hdr"));
      const std::vector<std::string> all = testing::Messages();
      messages.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(messages_before), all.end());
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], std::string(v.source) == "bad.omb" ? 0 : -1);
    EXPECT_TRUE(raws[0] == raws[1]) << raws[0].size() << " and " << raws[1].size() << " bytes";
    EXPECT_EQ(headers[0], headers[1]);
    EXPECT_EQ(messages[0], messages[1]);
  }
}

// A write the full disk cuts short is recorded, and every file closed, only
// once the workers stopped reading the raster. Needs the right to mount a
// 64 KiB tmpfs.
TEST_F(ThreadedRowsTest, AShortWriteClosesTheFilesOnlyOnceTheWorkersStopped) {
  WriteTestRaster("src.omb", 16, true);
  const testing::SmallDisk disk("full");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  SetWorkerThreadsForTesting(3);
  MapBounds bounds{0, kRows, kColumns, 0};
  // 840,000 bytes of raw cells, far more than the disk holds.
  const int32_t result = GetImage("src.omb", "full/out.raw", &bounds, kColumns, kRows);
  const std::vector<std::string> messages = testing::Messages();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(OpenFileCount(), 0);
  if (ErrorCode != 0) {
    EXPECT_EQ(ErrorCode, kErrorWrite);
    EXPECT_EQ(messages.back(),
              "Unable to write to " + scratch_.Full("full/out.raw") + ". Disk full?");
  }
}

}  // namespace
}  // namespace omba
