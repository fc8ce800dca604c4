// Memory failure: this test binary replaces the global operator new and
// delete (only here) so that the Nth allocation of an exported call throws
// std::bad_alloc. Each call is run once to count its allocations, then once
// failing at each of them in turn: it must answer 0, leave no file object
// registered and no descriptor open, and leak nothing. Leaks are checked
// here, in every build: the allocations of the call that are still live
// afterwards must be exactly the messages the failure record keeps (by
// design they stay until the library is unloaded). Under AddressSanitizer
// the replacement allocates with malloc, which the sanitizer still tracks,
// and LeakSanitizer checks the whole process again at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "hostapi/file_table.h"
#include "hostapi/host_env.h"
#include "hostapi/message_list.h"
#include "ombalib/library_init.h"
#include "ombalib/ombalib.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace {

// The test is single-threaded, and so are the library's calls here: they
// start no worker threads (SetWorkerThreadsForTesting), whose allocations
// the watch could neither count in order nor fail in turn.
struct AllocationWatch {
  bool counting = false;
  long allocations = 0;  // made while counting
  long fail_at = 0;      // the allocation that throws; 0 for none
  // Allocations made while counting and not yet released: an open-addressed
  // set of addresses that never allocates itself.
  static constexpr size_t kSlots = size_t{1} << 16;
  void* live[kSlots] = {};
  long live_count = 0;

  static size_t Slot(void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) % kSlots; }
  void Track(void* p) {
    size_t i = Slot(p);
    while (live[i] != nullptr) i = (i + 1) % kSlots;
    live[i] = p;
    ++live_count;
  }
  void Untrack(void* p) {
    if (live_count == 0) return;
    for (size_t i = Slot(p), probes = 0; live[i] != nullptr && probes < kSlots;
         i = (i + 1) % kSlots, ++probes) {
      if (live[i] != p) continue;
      live[i] = nullptr;
      --live_count;
      // Re-insert the rest of the cluster so that later look-ups find them.
      for (size_t j = (i + 1) % kSlots; live[j] != nullptr; j = (j + 1) % kSlots) {
        void* moved = live[j];
        live[j] = nullptr;
        --live_count;
        Track(moved);
      }
      return;
    }
  }
  void Start(long fail) {
    std::fill(std::begin(live), std::end(live), nullptr);
    live_count = 0;
    allocations = 0;
    fail_at = fail;
    counting = true;
  }
  void Stop() { counting = false; }
};

AllocationWatch g_watch;

void* Allocate(std::size_t size) {
  if (g_watch.counting && ++g_watch.allocations == g_watch.fail_at) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (g_watch.counting) g_watch.Track(p);
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  g_watch.Untrack(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace omba {
namespace {

using testing::LibraryTest;
using testing::OpenDescriptorCount;

struct ExportedCall {
  const char* name;
  int32_t clean_result;
  bool allocates;  // the probes work in fixed storage and allocate nothing
  std::function<int32_t()> run;
};

class MemoryFailureTest : public LibraryTest {
 protected:
  void SetUp() override {
    omba::SetWorkerThreadsForTesting(0);
    const testing::Cells cells = testing::MakeCells(
        120, 900, [](int r, int c) { return static_cast<uint16_t>((r * 7 + c / 3) % 256); });
    testing::WriteRaster("src.omb", writer::GridHeader(120, 900, 8), cells, true);
    testing::WriteRaster("plain.omb", writer::GridHeader(120, 900, 8), cells, false);
    std::string colours;
    for (int v = 0; v < 256; v += 3) colours += std::to_string(v) + " 999 500 0\r\n";
    testing::WriteTextFile("src.clr", colours);
    // The third row is cut short by a literal of length 0.
    writer::Header header = writer::GridHeader(3, 4, 8);
    testing::WriteFile(
        "bad.omb", writer::BuildEncodedRaster(
                       header,
                       {writer::RowBytes().Run(4, 1).bytes(), writer::RowBytes().Run(4, 2).bytes(),
                        writer::RowBytes().Run(2, 3).Literal({}).bytes()},
                       false));
  }

  static std::vector<ExportedCall> Calls() {
    return {
        {"IsValidFile", -1, false, [] { return IsValidFile("src.omb"); }},
        {"QueryImageInfo", -1, false,
         [] {
           int32_t first, columns, rows;
           MapBounds bounds;
           return QueryImageInfo("src.omb", &first, &columns, &rows, &bounds);
         }},
        {"GetImage with colours, through the index", -1, true,
         [] {
           MapBounds bounds{0, 120, 900, 0};
           return GetImage("src.omb", "out.raw", &bounds, 450, 60);
         }},
        {"GetImage without an index, at twice the size", -1, true,
         [] {
           MapBounds bounds{0, 120, 900, 0};
           return GetImage("plain.omb", "out.raw", &bounds, 1800, 240);
         }},
        {"GetImage on a malformed row (records 320)", 0, true,
         [] {
           MapBounds bounds{0, 3, 4, 0};
           return GetImage("bad.omb", "out.raw", &bounds, 4, 3);
         }},
    };
  }

  // Runs `call` with the `fail_at`th allocation throwing (0: none); returns
  // its result, and the allocations it made in `allocations`.
  int32_t Run(const ExportedCall& call, long fail_at, long* allocations) {
    InitLibrary();
    std::remove("out.raw");
    g_watch.Start(fail_at);
    const int32_t result = call.run();
    g_watch.Stop();
    *allocations = g_watch.allocations;
    return result;
  }
};

TEST_F(MemoryFailureTest, EveryAllocationOfEveryCallFailsCleanlyAndLeaksNothing) {
  for (const ExportedCall& call : Calls()) {
    long total = 0;
    ASSERT_EQ(Run(call, 0, &total), call.clean_result) << call.name;
    EXPECT_EQ(g_watch.live_count, static_cast<long>(MessageCount())) << call.name;
    EXPECT_EQ(total > 0, call.allocates) << call.name;
    for (long n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(call.name) + ": allocation " + std::to_string(n) + " of " +
                   std::to_string(total));
      const int descriptors = OpenDescriptorCount();
      long made = 0;
      EXPECT_EQ(Run(call, n, &made), 0);
      EXPECT_GE(made, n);
      EXPECT_EQ(OpenFileCount(), 0);
      EXPECT_EQ(OpenDescriptorCount(), descriptors);
      // What stays is the record of the failure, and nothing else.
      EXPECT_EQ(g_watch.live_count, static_cast<long>(MessageCount()));
    }
    std::printf("%s: %ld allocations, each failed once\n", call.name, total);
  }
}

}  // namespace
}  // namespace omba
