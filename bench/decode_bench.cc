// Row decoding: every row of a large raster read in sequence through
// OpenRaster and ReadNextRow, the way an extraction at full size reads it
// (one file read per 4096 encoded bytes included). Reports decoded cells per
// second; for the 8-bit rasters that is also bytes of cells per second.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "bench_rasters.h"
#include "hostapi/raster_file.h"
#include "ombalib/library_init.h"

namespace {

using omba::bench::RasterRecipe;

void DecodeWholeRaster(benchmark::State& state, const RasterRecipe& recipe) {
  const std::string path = omba::bench::EnsureRaster(recipe);
  omba::InitLibrary();
  for (auto _ : state) {
    omba::RasterFile raster;
    raster.name.Assign(path);
    if (!omba::OpenRaster(raster)) throw std::runtime_error("cannot open " + path);
    for (int32_t row = 0; row < recipe.rows; ++row) {
      if (!omba::ReadNextRow(raster)) throw std::runtime_error("cannot decode " + path);
    }
    benchmark::DoNotOptimize(raster.RowBuffer()[1]);
    omba::CloseRaster(raster);
  }
  const double cells = double{1} * recipe.rows * recipe.columns;
  state.counters["cells/s"] =
      benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * cells * recipe.cell_bits / 8));
}

BENCHMARK_CAPTURE(DecodeWholeRaster, classmap_8bit_runs, omba::bench::kClassMap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeWholeRaster, noise_8bit_literals, omba::bench::kNoise)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeWholeRaster, elevation_16bit, omba::bench::kElevation)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
