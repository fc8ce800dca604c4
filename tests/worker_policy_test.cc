// The policy of the worker threads (extract/worker_policy.h) by what it must
// keep whatever its tuning: no more workers than allowed, none where they
// cannot share the rows, a ring the workers can always claim from; and the
// count of workers the processors and the setting give (port/threads.h).
// That the rows taken are the same for every number of workers is
// threaded_rows_test's and row_loop_test's.
#include "extract/worker_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "port/threads.h"

namespace omba {
namespace {

// Sweeps WorkerThreadsFor over every mix of the listed loads and limits and checks bounds rather
// than exact counts, so the policy's tuning can change while the test stands. An exact answer,
// zero, is asked for just where the rows cannot be shared at all.
TEST(WorkerPolicyTest, WorkersStayWithinWhatIsAllowedAndWhatCanShareTheRows) {
  // 63 and 64 stand on either side of the first worker's threshold: 63 / 64 is 0 and 64 / 64 is 1.
  for (int64_t rows : {0, 1, 63, 64, 300, 1080, 16000}) {
    // From one read for all the rows to a read per row; zero rows make the list 1, 1, 0. The
    // int64_t{1} is needed because a braced list in a range for must hold a single type.
    for (int64_t reads : {int64_t{1}, rows / 8 + 1, rows}) {
      for (int64_t row_bytes : {100, 8000}) {
        for (Taker taker : {Taker::kWrites, Taker::kCopies}) {
          for (int most : {0, 1, 4, 64}) {
            RowWork work{.rows = rows,
                         .reads_concurrently = true,
                         .through_index = true,
                         .reads = reads,
                         .bytes = rows * row_bytes,
                         .items_per_row = row_bytes / 4,
                         .taker = taker,
                         .lines = rows,
                         .line_bytes = 1920};
            SCOPED_TRACE(std::to_string(rows) + " rows in " + std::to_string(reads) +
                         " reads, at most " + std::to_string(most));
            const int workers = WorkerThreadsFor(work, most);
            EXPECT_GE(workers, 0);
            EXPECT_LE(workers, most);
            // 300 rows allow at most 4 workers and 1080 allow 16; 16000 allow 250, where `most` is
            // the tighter limit.
            EXPECT_LE(workers, std::max<int64_t>(rows / 64, 0)) << "a worker has rows to repay it";
            // Threads that start 60 times slower need 60 times the rows.
            RowWork slow_start = work;
            // 60 times 64 is 3840, so 16000 rows allow at most 4 workers and the smaller counts
            // here none. The minimum with `workers` also demands that a slower start does not add
            // one.
            slow_start.thread_start = std::chrono::milliseconds(3);
            EXPECT_LE(WorkerThreadsFor(slow_start, most), std::min<int64_t>(workers, rows / 3840));
            RowWork one_thread_file = work;
            one_thread_file.reads_concurrently = false;
            EXPECT_EQ(WorkerThreadsFor(one_thread_file, most), 0);
            // Without the row index only one reader can walk the rows, in order.
            RowWork walked = work;
            // The copy is changed in two steps: with in_order set a single worker is still
            // allowed, and once it is cleared neither the index nor the order helps, so the answer
            // must be exactly 0.
            walked.through_index = false;
            walked.in_order = true;
            EXPECT_LE(WorkerThreadsFor(walked, most), 1);
            walked.in_order = false;
            EXPECT_EQ(WorkerThreadsFor(walked, most), 0);
          }
        }
      }
    }
  }
}

TEST(WorkerPolicyTest, TheRingTakesEveryClaimAndSpinsOnlyWithAProcessorEach) {
  for (int32_t rows : {1, 2, 10, 64, 300, 1080, 16000}) {
    for (int threads : {1, 2, 4, 16}) {
      for (size_t row_bytes :
           {size_t{1}, size_t{100}, size_t{1920}, size_t{64000}, size_t{1} << 20}) {
        // threads + 1 is the smallest count that gives the workers and the calling thread a
        // processor each, so the list covers both sides of the spinning rule.
        for (int processors : {1, threads, threads + 1, 64}) {
          const RingShape shape = RingShapeFor(rows, threads, row_bytes, processors);
          SCOPED_TRACE(std::to_string(rows) + " rows of " + std::to_string(row_bytes) + " bytes, " +
                       std::to_string(threads) + " workers, " + std::to_string(processors) +
                       " processors");
          EXPECT_GE(shape.claim, 1);
          EXPECT_LE(shape.claim, shape.slots);
          // Every worker holds a claim while the calling thread takes another.
          EXPECT_GE(shape.slots, threads * shape.claim + shape.claim);
          // An equivalence, not a bound: 4 workers must spin on 5 processors and must not on 4.
          EXPECT_EQ(shape.spin.count() > 0, threads + 1 <= processors);
        }
      }
    }
  }
}

TEST(WorkerThreadsTest, TheSettingOrTheProcessorsGiveTheWorkers) {
  struct Case {
    int processors;
    const char* setting;
    int workers;
  };
  // Without a setting one processor is left to the calling thread and the count stops at 4, so 16
  // processors give 4. A number in the setting overrides the processors, up to 64, with blanks
  // around it allowed. Text that is not a whole non-negative number falls back to the processors,
  // as "2x" on 4 gives 3. Zero processors give 0, not -1.
  const std::vector<Case> cases = {
      {1, nullptr, 0}, {2, nullptr, 1}, {4, nullptr, 3},    {16, nullptr, 4}, {16, "0", 0},
      {1, "3", 3},     {16, " 8\n", 8}, {4, "1000", 64},    {4, "", 3},       {4, "-1", 3},
      {4, "two", 3},   {4, "2x", 3},    {4, "ALL_CPUS", 3}, {0, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkerThreadsFrom(c.processors, c.setting), c.workers)
        << c.processors << " processors, setting " << (c.setting ? c.setting : "unset");
  }
}

TEST(WorkerThreadsTest, TheProcessorsAreTheMaskCutToTheCgroupsQuota) {
  // A machine's cgroup files, by path.
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string membership;
    // A path absent from the map stands for a file that cannot be read.
    Files files;
    int mask;
    int processors;
  };
  const std::string v2 = "0::/box/job\n";
  // The memory hierarchy has its own path, /box, so picking the wrong line of the membership leads
  // to other files than the cpu line's /box/job.
  const std::string v1 = "12:memory:/box\n4:cpu,cpuacct:/box/job\n1:name=systemd:/box\n";
  // The quota is divided by the period and rounded up: 150000 / 100000 gives 2 and 10000 / 100000
  // gives 1. The tightest of the group's own limit, its parent's and the mask wins, and a
  // malformed or absent limit leaves the mask as it is.
  const std::vector<Case> cases = {
      {"no cgroup files", v2, {}, 8, 8},
      {"unified, no limit", v2, {{"/sys/fs/cgroup/box/job/cpu.max", "max 100000\n"}}, 8, 8},
      {"unified, one and a half",
       v2,
       {{"/sys/fs/cgroup/box/job/cpu.max", "150000 100000\n"}},
       8,
       2},
      {"unified, a tenth", v2, {{"/sys/fs/cgroup/box/job/cpu.max", "10000 100000"}}, 8, 1},
      {"unified, more than the mask",
       v2,
       {{"/sys/fs/cgroup/box/job/cpu.max", "1600000 100000"}},
       4,
       4},
      {"unified, the parent's is tighter",
       v2,
       {{"/sys/fs/cgroup/box/job/cpu.max", "400000 100000"},
        {"/sys/fs/cgroup/box/cpu.max", "200000 100000"}},
       8,
       2},
      {"unified, a container at the root",
       "0::/\n",
       {{"/sys/fs/cgroup/cpu.max", "300000 100000"}},
       8,
       3},
      {"unified, a path outside the container",
       "0::/../host/box\n",
       {{"/sys/fs/cgroup/cpu.max", "100000 100000"}},
       8,
       1},
      {"unified, a malformed file", v2, {{"/sys/fs/cgroup/box/job/cpu.max", "lots 100000"}}, 8, 8},
      {"cpu hierarchy, two",
       v1,
       {{"/sys/fs/cgroup/cpu,cpuacct/box/job/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/box/job/cpu.cfs_period_us", "100000\n"}},
       8,
       2},
      {"cpu hierarchy, no limit",
       v1,
       {{"/sys/fs/cgroup/cpu,cpuacct/box/job/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/box/job/cpu.cfs_period_us", "100000\n"}},
       8,
       8},
      {"cpu hierarchy, the memory one's files are not read",
       v1,
       {{"/sys/fs/cgroup/memory/box/cpu.cfs_quota_us", "100000"},
        {"/sys/fs/cgroup/memory/box/cpu.cfs_period_us", "100000"}},
       8,
       8},
  };
  for (const Case& c : cases) {
    // The file reader is passed in, so the case's map answers in place of the machine's own cgroup
    // files and the result does not depend on where the test runs.
    const CpuQuota quota =
        CgroupCpuQuota(c.membership, [&c](const std::string& path, std::string* text) {
          const auto found = c.files.find(path);
          if (found == c.files.end()) return false;
          *text = found->second;
          return true;
        });
    EXPECT_EQ(ProcessorsUnder(c.mask, quota), c.processors) << c.name;
  }
}

}  // namespace
}  // namespace omba
