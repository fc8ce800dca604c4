// Extraction through the exported GetImage: a large raster at full size,
// reduced 4 times, and a quarter of it enlarged 2 times, each into a fresh
// raw file in the cache directory (memory-backed when /dev/shm is). Reports
// output cells per second. The old output is removed outside the timing:
// replacing a file costs more than writing a new one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "bench_rasters.h"
#include "hostapi/host_env.h"
#include "ombalib/library_init.h"
#include "ombalib/ombalib.h"

namespace {

// The heap the calls use: every allocation of the process counted, so that
// the peak during one GetImage shows what a call needs whatever the raster's
// size. Each block carries its size in front of it.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
constexpr size_t kBlockHeader = 16;

void* CountedAlloc(size_t n) {
  auto* block = static_cast<unsigned char*>(std::malloc(n + kBlockHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = n;
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return block + kBlockHeader;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kBlockHeader;
  g_live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(block)));
  std::free(block);
}

}  // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

using omba::bench::RasterRecipe;

struct Request {
  MapBounds window;  // in map units: the rasters have unit cells from the origin
  int32_t columns;
  int32_t rows;
};

Request WholeRaster(const RasterRecipe& recipe, int32_t scale_num, int32_t scale_den) {
  return {{0, double(recipe.rows), double(recipe.columns), 0},
          recipe.columns * scale_num / scale_den,
          recipe.rows * scale_num / scale_den};
}

// The middle half of each side, enlarged twice: as many output cells as the
// whole raster at full size.
Request MiddleQuarterEnlarged(const RasterRecipe& recipe) {
  const double w = recipe.columns, h = recipe.rows;
  return {{w / 4, h * 3 / 4, w * 3 / 4, h / 4}, recipe.columns, recipe.rows};
}

void Extract(benchmark::State& state, const RasterRecipe& recipe, const Request& request) {
  const std::string source = omba::bench::EnsureRaster(recipe);
  const std::string stem = omba::bench::DataDirectory() + "/extract-bench";
  const std::string output = stem + ".bil";
  omba::InitLibrary();
  // OMBA_BENCH_WORKERS sets the worker threads a call may start.
  if (const char* workers = std::getenv("OMBA_BENCH_WORKERS")) {
    omba::SetWorkerThreadsForTesting(std::atoi(workers));
  }
  int64_t call_peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(output);
    MapBounds bounds = request.window;
    const int64_t before = g_live.load();
    g_peak.store(before);
    state.ResumeTiming();
    if (GetImage(source.c_str(), output.c_str(), &bounds, request.columns, request.rows) == 0) {
      throw std::runtime_error("GetImage failed on " + source);
    }
    call_peak = std::max(call_peak, g_peak.load() - before);
  }
  // Heap a call holds at most, against its output row.
  state.counters["heap_peak_bytes"] = static_cast<double>(call_peak);
  state.counters["output_row_bytes"] =
      static_cast<double>(int64_t{request.columns} * (recipe.cell_bits / 8));
  std::filesystem::remove(output);
  std::filesystem::remove(stem + ".hdr");
  const double cells = double{1} * request.columns * request.rows;
  state.counters["out_cells/s"] =
      benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(
      static_cast<int64_t>(static_cast<double>(state.iterations()) * cells * recipe.cell_bits / 8));
}

using omba::bench::kClassMap;
using omba::bench::kElevation;

// A screen: the whole raster reduced to 1080 x 1080.
Request ToScreen(const RasterRecipe& recipe) {
  return {{0, double(recipe.rows), double(recipe.columns), 0}, 1080, 1080};
}

// Centred screen windows whose rows lie together in the file: 1920 x 1080
// cells at 1:1, and 480 x 270 cells enlarged to 1920 x 1080.
Request CentredWindow(const RasterRecipe& recipe, double width, double height) {
  const double x = recipe.columns / 2.0, y = recipe.rows / 2.0;
  return {{x - width / 2, y + height / 2, x + width / 2, y - height / 2}, 1920, 1080};
}

struct Case {
  const char* name;
  const RasterRecipe& recipe;
  Request request;
};

// Registered as Extract/<name>, in wall time in milliseconds: much of the
// work is file I/O.
const bool registered = [] {
  const Case cases[] = {
      {"classmap_full_size", kClassMap, WholeRaster(kClassMap, 1, 1)},
      {"classmap_reduced_4x", kClassMap, WholeRaster(kClassMap, 1, 4)},
      {"classmap_quarter_enlarged_2x", kClassMap, MiddleQuarterEnlarged(kClassMap)},
      {"elevation_full_size", kElevation, WholeRaster(kElevation, 1, 1)},
      {"classmap_to_screen", kClassMap, ToScreen(kClassMap)},
      {"elevation_to_screen", kElevation, ToScreen(kElevation)},
      {"classmap_window_1to1", kClassMap, CentredWindow(kClassMap, 1920, 1080)},
      {"classmap_window_enlarged_4x", kClassMap, CentredWindow(kClassMap, 480, 270)},
      {"elevation_window_1to1", kElevation, CentredWindow(kElevation, 1920, 1080)},
      {"elevation_window_enlarged_4x", kElevation, CentredWindow(kElevation, 480, 270)},
  };
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(
        (std::string("Extract/") + c.name).c_str(),
        [c](benchmark::State& state) { Extract(state, c.recipe, c.request); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
