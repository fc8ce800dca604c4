// Row decoding: every row of a large raster read in sequence through the
// reading core, file reads included (one per 4096 encoded bytes), into the
// RowBuffer's 32-bit slots as the host's callers read rows, and as output
// cells of the whole row as a full-size extraction keeps them. Reports
// decoded cells per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "bench_rasters.h"
#include "extract/row_sampler.h"
#include "format/row_codec.h"
#include "reader/raster_reader.h"

namespace {

using omba::bench::RasterRecipe;

enum class Into { kSlots, kCells };

void DecodeWholeRaster(benchmark::State& state, const RasterRecipe& recipe, Into into) {
  const std::string path = omba::bench::EnsureRaster(recipe);
  const size_t ncols = static_cast<uint32_t>(recipe.columns);
  std::vector<uint32_t> slots(ncols + 2);
  std::vector<uint8_t> cells(2 * ncols + omba::kRangeSlack);
  for (auto _ : state) {
    omba::RasterReader reader;
    if (!reader.Open(*omba::Env::Default(), path).ok()) throw std::runtime_error("cannot open " + path);
    omba::SlotSink slot_sink(slots.data(), recipe.columns);
    omba::RangeSink cell_sink(0, recipe.columns, reader.sixteen_bit(), cells.data(), true);
    for (int32_t row = 0; row < recipe.rows; ++row) {
      const omba::Status s =
          into == Into::kSlots ? reader.ReadNextRow(slot_sink) : reader.ReadNextRow(cell_sink);
      if (!s.ok()) throw std::runtime_error(s.message());
    }
    benchmark::DoNotOptimize(slots[1]);
    benchmark::DoNotOptimize(cells[0]);
    (void)reader.Close();
  }
  const double n = double{1} * recipe.rows * recipe.columns;
  state.counters["cells/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
}

// A screen's worth of a large raster: `out` evenly spaced rows and columns
// read through the row index and the row sampler, as a reduced view samples
// them, keeping only the sampled columns.
void SampleRows(benchmark::State& state, const RasterRecipe& recipe, int32_t out) {
  const std::string path = omba::bench::EnsureRaster(recipe);
  std::vector<int32_t> columns(static_cast<size_t>(out));
  for (int32_t j = 0; j < out; ++j) {
    columns[static_cast<size_t>(j)] = static_cast<int32_t>(int64_t{j} * recipe.columns / out);
  }
  std::vector<uint8_t> cells(2 * static_cast<size_t>(out) + omba::kRangeSlack);
  omba::RowSampler sampler(columns, recipe.columns, recipe.cell_bits == 16, cells.data());
  omba::RasterReader reader;
  if (!reader.Open(*omba::Env::Default(), path).ok()) throw std::runtime_error("cannot open " + path);
  for (auto _ : state) {
    for (int32_t i = 0; i < out; ++i) {
      omba::Status s = reader.SeekRow(static_cast<int32_t>(int64_t{i} * recipe.rows / out));
      if (s.ok()) s = sampler.Sample([&reader](auto& sink) { return reader.ReadNextRow(sink); });
      if (!s.ok()) throw std::runtime_error(s.message());
    }
    benchmark::DoNotOptimize(cells[0]);
  }
  (void)reader.Close();
  state.counters["rows/s"] =
      benchmark::Counter(out, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(SampleRows, classmap_1080, omba::bench::kClassMap, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SampleRows, elevation_1080, omba::bench::kElevation, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#define OMBA_DECODE_BENCH(name, recipe)                                           \
  BENCHMARK_CAPTURE(DecodeWholeRaster, name##_slots, recipe, Into::kSlots)        \
      ->Unit(benchmark::kMillisecond)                                             \
      ->UseRealTime();                                                            \
  BENCHMARK_CAPTURE(DecodeWholeRaster, name##_cells, recipe, Into::kCells)        \
      ->Unit(benchmark::kMillisecond)                                             \
      ->UseRealTime()

OMBA_DECODE_BENCH(classmap_8bit_runs, omba::bench::kClassMap);
OMBA_DECODE_BENCH(noise_8bit_literals, omba::bench::kNoise);
OMBA_DECODE_BENCH(elevation_16bit, omba::bench::kElevation);
OMBA_DECODE_BENCH(classcodes_16bit_runs, omba::bench::kClassCodes);

}  // namespace
