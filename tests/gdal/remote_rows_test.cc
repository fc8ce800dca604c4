// The driver's rows over a network without one: the cost model's plan of
// ranges, checked exactly; the process-wide cache, bounded and shared by
// threads; and the row loop over a RemoteFile (here over a local file through
// VSI, whose reads of several ranges GDAL makes one after the other), on the
// workers and on several threads at once, against the reader of the file
// itself. Labelled `threads`, so the tsan preset runs it.
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <latch>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connection_budget.h"
#include "fetch_pool.h"
#include "remote_file.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba::gdal {
namespace {

RemoteLink Link(double round_trip, double bytes_per_second, int most_ranges) {
  RemoteLink link;
  link.round_trip = round_trip;
  link.bytes_per_second = bytes_per_second;
  link.most_ranges = most_ranges;
  return link;
}

// `link` with connections that cost the client `setup` seconds each, of
// which the thread holds `held`.
RemoteLink Connecting(RemoteLink link, double setup, int held) {
  link.connection_setup = setup;
  link.connections_held = held;
  return link;
}

// `link` shared by `lanes` threads.
RemoteLink OnLanes(RemoteLink link, int lanes) {
  link.lanes = lanes;
  return link;
}

// n ranges of `length` bytes, `gap` bytes apart.
std::vector<ByteRange> Spaced(int n, int64_t length, int64_t gap) {
  std::vector<ByteRange> ranges;
  for (int i = 0; i < n; ++i) ranges.push_back({i * (length + gap), i * (length + gap) + length});
  return ranges;
}

// Rows of `length` bytes whose ranges, starting at their 128-byte records,
// overlap the row before by `overlap` bytes.
std::vector<ByteRange> Overlapping(int n, int64_t length, int64_t overlap) {
  std::vector<ByteRange> ranges;
  for (int i = 0; i < n; ++i) {
    const int64_t start = i * length;
    ranges.push_back({i == 0 ? 0 : start - overlap, start + length});
  }
  return ranges;
}

TEST(PlanRanges, MergesOnlyWhereARoundTripCostsMoreThanTheGap) {
  struct Case {
    const char* name;
    std::vector<ByteRange> wanted;
    RemoteLink link;
    size_t planned;
  };
  const Case cases[] = {
      // At 1 MB/s a range's own cost is that of 250 bytes.
      {"one batch: ranges whose gap costs less than a range are joined", Spaced(10, 1000, 250),
       Link(1, 1e6, 64), 1},
      {"one batch: ranges further apart stay apart", Spaced(10, 1000, 251), Link(1, 1e6, 64), 10},
      {"overlapping and unsorted ranges are one",
       {{500, 900}, {0, 600}, {880, 1000}},
       Link(0, 1e9, 1),
       1},
      // 10 ranges, batches of 4: three round trips, or two after merging two
      // gaps of 10 kB, or one after merging six.
      {"gaps cheaper than a round trip are merged to one batch", Spaced(10, 100, 10000),
       Link(0.05, 25e6, 4), 4},
      {"gaps dearer than a round trip are not", Spaced(10, 100, 10000), Link(0.0001, 25e6, 4), 10},
      {"merging to fewer batches stops where it stops paying", Spaced(10, 100, 10000),
       Link(0.001, 25e6, 4), 8},
      // 16 rows of 64 KiB, one range of 1 MiB: pieces of 256 KiB or more.
      {"a long range goes out in pieces, cut between rows", Spaced(16, 64 * 1024, 0),
       Link(0.05, 25e6, 64), 4},
      {"rows whose records overlap are cut all the same", Overlapping(16, 64 * 1024, 100),
       Link(0.05, 25e6, 64), 4},
      {"pieces only while the batch has room", Spaced(16, 64 * 1024, 0), Link(0.05, 25e6, 3), 3},
      {"and no more than eight pieces in all", Spaced(64, 64 * 1024, 0), Link(0.05, 25e6, 64), 8},
      {"a range shorter than two pieces stays whole", Spaced(7, 64 * 1024, 0), Link(0.05, 25e6, 64),
       1},
      // A piece's 256 KiB take 10 ms at 25 MB/s: not worth a connection of
      // 25 ms, but worth one held already.
      {"no pieces on connections dearer than their bytes", Spaced(16, 64 * 1024, 0),
       Connecting(Link(0.05, 25e6, 64), 0.025, 0), 1},
      {"but on those held", Spaced(16, 64 * 1024, 0), Connecting(Link(0.05, 25e6, 64), 0.025, 3),
       3},
      {"pieces on cheap connections whether held or not", Spaced(16, 64 * 1024, 0),
       Connecting(Link(0.05, 25e6, 64), 1e-4, 0), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ByteRange> planned = PlanRanges(c.wanted, c.link);
    EXPECT_EQ(planned.size(), c.planned);
    // Every byte wanted is planned, in order, once.
    for (const ByteRange& w : c.wanted) {
      EXPECT_TRUE(std::any_of(planned.begin(), planned.end(), [&](const ByteRange& p) {
        return p.start <= w.start && w.end <= p.end;
      }));
    }
    // In order, and none back to back with the one before: GDAL would make
    // them one request again.
    for (size_t i = 1; i < planned.size(); ++i) {
      EXPECT_LT(planned[i - 1].start, planned[i].start);
      EXPECT_NE(planned[i - 1].end, planned[i].start);
    }
  }
}

TEST(RangesInFlight, BoundsABatchByWhatItsNewConnectionsCost) {
  struct Case {
    const char* name;
    std::vector<ByteRange> wanted;
    RemoteLink link;
    int least, most;  // of the ranges in the first batch
  };
  // A reduced view: 1000 rows of 700 bytes, 10 kB apart (0.4 ms at 25 MB/s).
  const std::vector<ByteRange> reduced = Spaced(1000, 700, 10000);
  const RemoteLink desktop = Link(0.05, 25e6, 256);
  const Case cases[] = {
      {"cheap connections: as many as the cap", reduced, Connecting(desktop, 1e-4, 0), 256, 256},
      {"dear ones: a few long ranges", reduced, Connecting(desktop, 0.025, 0), 1, 4},
      {"dear ones held already: as many as held", reduced, Connecting(desktop, 0.025, 64), 64, 64},
      {"all of them held: as many as the cap", reduced, Connecting(desktop, 0.025, 300), 256, 256},
      // 30 rows 1 MB apart (a merged gap: 40 ms), over a link of 0.5 s:
      // 30 connections cost less than the round trips they save.
      {"round trips dearer than connections: all at once", Spaced(30, 700, 1000000),
       Connecting(Link(0.5, 25e6, 256), 0.025, 0), 30, 30},
      {"the cap bounds it still", reduced, Connecting(Link(0.05, 25e6, 8), 1e-4, 0), 8, 8},
      // Eight lanes set up their connections at once: eight cost what one
      // costs on one thread.
      {"dear ones on eight lanes: a range or more on each", reduced,
       OnLanes(Connecting(desktop, 0.025, 0), 8), 8, 64},
      {"dear ones held by eight lanes: as many as they hold", reduced,
       OnLanes(Connecting(desktop, 0.025, 16), 8), 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteLink link = c.link;
    link.most_ranges = RangesInFlight(c.wanted, c.link);
    EXPECT_LE(link.most_ranges, c.link.most_ranges);
    const std::vector<ByteRange> planned = PlanRanges(c.wanted, link);
    const int first_batch = std::min(link.most_ranges, static_cast<int>(planned.size()));
    EXPECT_GE(first_batch, c.least);
    EXPECT_LE(first_batch, c.most);
  }
  EXPECT_EQ(RangesInFlight({}, desktop), 256) << "nothing to fetch";
}

Extent Bytes(int64_t start, size_t n) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(n);
  for (size_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<uint8_t>((start + int64_t(i)) * 7);
  return {start, bytes};
}

TEST(RowByteCache, KeepsTheMostRecentlyUsedWithinItsCapacity) {
  RowByteCache cache;
  cache.SetCapacity(3000);
  cache.Add("a", Bytes(0, 1000));
  cache.Add("a", Bytes(5000, 1000));
  cache.Add("b", Bytes(0, 1000));
  ASSERT_TRUE(cache.Find("a", 100, 900));  // now the most recent
  EXPECT_FALSE(cache.Find("a", 900, 1100)) << "no extent holds it whole";
  EXPECT_FALSE(cache.Find("c", 0, 10));
  cache.Add("b", Bytes(9000, 1000));
  EXPECT_EQ(cache.bytes_held(), 3000);
  EXPECT_TRUE(cache.Find("a", 0, 1000));
  EXPECT_FALSE(cache.Find("a", 5000, 5010)) << "the least recently used went first";
  cache.Add("big", Bytes(0, 4000));
  EXPECT_FALSE(cache.Find("big", 0, 1)) << "larger than the whole cache: not kept";
  cache.SetCapacity(0);
  EXPECT_EQ(cache.bytes_held(), 0);
}

TEST(RowByteCache, ThreadsFindOnlyWhatWasAdded) {
  RowByteCache cache;
  cache.SetCapacity(64 * 1024);
  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      start.arrive_and_wait();
      for (int i = 0; i < 2000; ++i) {
        const int64_t at = static_cast<int64_t>(random() % 64) * 1024;
        const std::string key = (random() % 2) != 0 ? "x" : "y";
        if (random() % 3 == 0) cache.Add(key, Bytes(at, 1024 + random() % 2048));
        if (std::optional<Extent> e = cache.Find(key, at + 10, at + 900)) {
          wrong[t] += (*e->bytes)[static_cast<size_t>(at + 10 - e->start)] !=
                      static_cast<uint8_t>((at + 10) * 7);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_LE(cache.bytes_held(), 64 * 1024);
}

// Each step runs on a thread of its own, which ends when `ends` says so.
class BudgetThreads {
 public:
  explicit BudgetThreads(ConnectionBudget& budget) : budget_(budget) {}
  ~BudgetThreads() {
    for (auto& t : threads_) {
      t.release.count_down();
      t.thread.join();
    }
  }
  // What a new thread is granted of `wanted`, then of `wanted_after`.
  std::pair<int, int> Start(int wanted, int wanted_after = 0) {
    threads_.emplace_back();
    Running& t = threads_.back();
    std::latch granted(1);
    std::pair<int, int> got;
    t.thread = std::thread([&] {
      got.first = budget_.Grant(wanted);
      if (wanted_after > 0) got.second = budget_.Grant(wanted_after);
      granted.count_down();
      t.release.wait();
    });
    granted.wait();
    return got;
  }
  void End(size_t i) {
    auto it = std::next(threads_.begin(), static_cast<std::ptrdiff_t>(i));
    it->release.count_down();
    it->thread.join();
    threads_.erase(it);
  }

 private:
  struct Running {
    std::latch release{1};
    std::thread thread;
  };
  ConnectionBudget& budget_;
  std::list<Running> threads_;
};

TEST(FetchPool, EachLaneRunsItsJobsInOrderAndThePoolStartsAgainOnceStopped) {
  FetchPool pool(3);
  ASSERT_EQ(pool.lanes(), 3);
  std::vector<std::vector<int>> ran(3);
  {
    LaneJobs jobs;
    for (int i = 0; i < 30; ++i) {
      pool.Run(jobs, i, [&ran, i](int lane) { ran[static_cast<size_t>(lane)].push_back(i); });
    }
    jobs.Wait();
  }
  for (int lane = 0; lane < 3; ++lane) {
    std::vector<int> expected;
    for (int i = lane; i < 30; i += 3) expected.push_back(i);
    EXPECT_EQ(ran[static_cast<size_t>(lane)], expected) << "lane " << lane;
  }
  // A lane holds what its largest call to a server opened.
  pool.Held(0, "https://a", 5);
  pool.Held(1, "https://a", 2);
  pool.Held(1, "https://a", 1);
  EXPECT_EQ(pool.HeldOnEach("https://a", 1), 5);
  EXPECT_EQ(pool.HeldOnEach("https://a", 2), 2);
  EXPECT_EQ(pool.HeldOnEach("https://a", 3), 0) << "lane 2 holds none";
  EXPECT_EQ(pool.HeldOnEach("https://b", 1), 0);

  // The process's pool, as GDALDestroy ends it: its lanes and what they
  // held go, and the next use starts them again.
  FetchPool& shared = FetchPool::Shared();
  ASSERT_GT(shared.lanes(), 0);
  shared.Held(0, "https://a", 4);
  FetchPool::StopShared();
  EXPECT_EQ(shared.HeldOnEach("https://a", 1), 0);
  EXPECT_GT(shared.lanes(), 0);
  int runs = 0;
  {
    LaneJobs jobs;
    shared.Run(jobs, 0, [&runs](int /*lane*/) { ++runs; });
  }  // waited for
  EXPECT_EQ(runs, 1);
}

TEST(ConnectionBudget, ThreadsShareItAndGiveBackWhatTheyHeldWhenTheyEnd) {
  ConnectionBudget budget(512, 8);
  BudgetThreads threads(budget);
  EXPECT_EQ(threads.Start(256, 100), std::make_pair(256, 100)) << "within what it holds";
  EXPECT_EQ(threads.Start(300), std::make_pair(256, 0)) << "what is left";
  EXPECT_EQ(threads.Start(256), std::make_pair(8, 0)) << "none left: the least";
  EXPECT_EQ(threads.Start(5), std::make_pair(5, 0)) << "the least, or less when asked";
  EXPECT_EQ(budget.held(), 256 + 256 + 8 + 5);
  threads.End(0);  // gives back its 256
  EXPECT_EQ(budget.held(), 256 + 8 + 5);
  EXPECT_EQ(threads.Start(256), std::make_pair(243, 0));
  EXPECT_EQ(budget.held(), 512);
}

TEST(ConnectionBudget, ConnectionsToOneServerAreNoneToAnother) {
  ConnectionBudget budget(512, 8);
  std::thread([&] {
    EXPECT_EQ(budget.Grant(100, "https://a:443"), 100);
    EXPECT_EQ(budget.HeldByThisThread("https://a:443"), 100);
    EXPECT_EQ(budget.HeldByThisThread("http://b:80"), 0) << "kept for a, no use to b";
    EXPECT_EQ(budget.Grant(50, "http://b:80"), 50);
    EXPECT_EQ(budget.HeldByThisThread("http://b:80"), 50);
    EXPECT_EQ(budget.Grant(80, "https://a:443"), 80) << "within what it holds to a";
    EXPECT_EQ(budget.held(), 100) << "for the process, the thread's largest batch";
    EXPECT_EQ(budget.Grant(120, "http://b:80"), 120);
    EXPECT_EQ(budget.held(), 120);
  }).join();
  EXPECT_EQ(budget.held(), 0) << "given back when the thread ends";
  EXPECT_EQ(budget.HeldByThisThread("https://a:443"), 0) << "another thread holds none";
}

// Every line of a request, as the loop hands them over.
class Lines final : public RowTaker {
 public:
  explicit Lines(size_t bytes) : bytes_(bytes) {}
  Taker kind() const override { return Taker::kCopies; }
  Status Take(int32_t /*line*/, const uint8_t* cells) override {
    taken.emplace_back(cells, cells + bytes_);
    return Status::Ok();
  }
  std::vector<std::vector<uint8_t>> taken;

 private:
  size_t bytes_;
};

class RemoteRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(5);
    const testing::Cells cells = testing::MakeCells(kRows, kColumns, [&](int r, int c) {
      return static_cast<uint16_t>((c / 30 + r) % 4 == 0 ? random() : (r * 3 + c / 20) % 50);
    });
    path_ = scratch_.Full("r.omb");
    testing::WriteRaster(path_, writer::GridHeader(kRows, kColumns, 16), cells, true);
    CPLSetConfigOption("OMBA_REMOTE_MAX_RANGES", "7");
  }
  void TearDown() override { CPLSetConfigOption("OMBA_REMOTE_MAX_RANGES", nullptr); }

  // Every third row, reduced 3:1 in its columns, some rows twice.
  RowRequest Request(int32_t first) const {
    RowRequest r;
    for (int32_t c = 0; c < kColumns; c += 3) r.columns.push_back(c);
    for (int32_t row = 0; row < kRows; row += 3) {
      r.lines.push_back(first + row);
      if (row % 10 == 0) r.lines.push_back(first + row);
    }
    return r;
  }

  // The lines read through a RemoteFile, the bytes fetched a batch at a time.
  std::vector<std::vector<uint8_t>> ReadRemotely(int threads) {
    VSILFILE* fp = VSIFOpenL(path_.c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    auto remote = std::make_unique<RemoteFile>(fp, path_, std::span<const uint8_t>());
    RemoteFile& file = *remote;
    RasterReader reader;
    EXPECT_TRUE(reader.Open(std::move(remote), path_).ok());
    EXPECT_TRUE(reader.LoadRowIndex().ok());
    RemoteRows rows(file, *reader.row_index(), reader.header().FirstRow, RowByteCache::Shared());
    const RowRequest request = Request(reader.header().FirstRow);
    Lines lines(static_cast<size_t>(request.LineBytes(true)));
    uint64_t others = 0;
    const Status s =
        ReadRows(reader, request, lines, {.most_threads = threads, .bytes = &rows}, &others);
    EXPECT_TRUE(s.ok()) << s.message();
    return lines.taken;
  }

  std::vector<std::vector<uint8_t>> ReadLocally() {
    RasterReader reader;
    EXPECT_TRUE(reader.Open(*Env::Default(), path_).ok());
    const RowRequest request = Request(reader.header().FirstRow);
    Lines lines(static_cast<size_t>(request.LineBytes(true)));
    uint64_t others = 0;
    EXPECT_TRUE(ReadRows(reader, request, lines, {}, &others).ok());
    return lines.taken;
  }

  static constexpr int kRows = 1500;
  static constexpr int kColumns = 700;
  testing::ScratchDir scratch_;
  std::string path_;
};

TEST_F(RemoteRowsTest, BatchesOfRangesGiveTheLinesTheFileGives) {
  const auto expected = ReadLocally();
  ASSERT_EQ(expected.size(), 550u);
  {
    // The rows lie close enough to be one range, long enough to go out in
    // pieces cut between rows.
    RasterReader reader;
    ASSERT_TRUE(reader.Open(*Env::Default(), path_).ok());
    ASSERT_TRUE(reader.LoadRowIndex().ok());
    const RowIndex& index = *reader.row_index();
    std::vector<ByteRange> wanted;
    for (int32_t row = 0; row < kRows; row += 3) {
      wanted.push_back({index.ReadStart(row), index.RowEnd(row)});
    }
    const std::vector<ByteRange> planned = PlanRanges(wanted, RemoteLink::FromConfig());
    ASSERT_GT(planned.size(), 1u);
    ASSERT_LE(planned.size(), 7u);
  }
  for (const char* cache : {"0", "64"}) {
    CPLSetConfigOption("OMBA_REMOTE_CACHE_MB", cache);
    for (const int threads : {0, 3}) {
      SCOPED_TRACE(::testing::Message() << threads << " workers, cache " << cache << " MB");
      EXPECT_EQ(ReadRemotely(threads), expected);
    }
  }
  CPLSetConfigOption("OMBA_REMOTE_CACHE_MB", nullptr);
}

TEST_F(RemoteRowsTest, ReadersOnSeveralThreadsShareTheCache) {
  const auto expected = ReadLocally();
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<int> differences(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 3; ++round) differences[t] += ReadRemotely(t % 2) != expected;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differences[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace omba::gdal
