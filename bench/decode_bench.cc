// Row decoding: every row of a large raster read in sequence through the
// reading core, file reads included (one per 4096 encoded bytes), into the
// RowBuffer's 32-bit slots as the host's callers read rows, and as output
// cells of the whole row as a full-size extraction keeps them. Reports
// decoded cells per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench_rasters.h"
#include "extract/row_sampler.h"
#include "format/row_codec.h"
#include "reader/raster_reader.h"
#include "support/memory_chunk_source.h"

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
    if (!reader.Open(*omba::Env::Default(), path).ok())
      throw std::runtime_error("cannot open " + path);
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
  if (!reader.Open(*omba::Env::Default(), path).ok())
    throw std::runtime_error("cannot open " + path);
  for (auto _ : state) {
    for (int32_t i = 0; i < out; ++i) {
      omba::Status s = reader.SeekRow(static_cast<int32_t>(int64_t{i} * recipe.rows / out));
      if (s.ok()) s = sampler.Sample([&reader](auto& sink) { return reader.ReadNextRow(sink); });
      if (!s.ok()) throw std::runtime_error(s.message());
    }
    benchmark::DoNotOptimize(cells[0]);
  }
  (void)reader.Close();
  state.counters["rows/s"] = benchmark::Counter(out, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(SampleRows, classmap_1080, omba::bench::kClassMap, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SampleRows, elevation_1080, omba::bench::kElevation, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The screen views' decoding alone: the raster's bytes held in memory and
// each sampled row decoded from a chunk filled there, so that no system
// call or page cache takes part and runs vary less on a shared machine. The
// views, in columns of the raster: the whole width, its centred half, each
// as 1080 evenly spaced columns and rows; a centred window of 1920 x 1080
// cells at 1:1 (a range of columns, consecutive rows).
enum class View { kWhole, kCentreQuarter, kWindow };

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 128) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void SampleInMemory(benchmark::State& state, const RasterRecipe& recipe, View view) {
  const std::vector<uint8_t> bytes = ReadWhole(omba::bench::EnsureRaster(recipe));
  omba::testing::MemoryChunkSource file(bytes);
  const bool sixteen = recipe.cell_bits == 16;
  // Where each row starts: the rows follow the 128-byte header.
  std::vector<int64_t> starts;
  {
    auto stream = std::make_unique<omba::StreamBuffer>();
    stream->Fill(file, 0, 128);
    stream->ReadPosition = omba::kCarrySize + 128;
    omba::SkipSink skip;
    for (int32_t row = 0; row < recipe.rows; ++row) {
      starts.push_back(stream->Position());
      if (omba::DecodeRow(*stream, file, recipe.columns, sixteen, skip) !=
          omba::RowResult::kDecoded) {
        throw std::runtime_error("row does not decode");
      }
    }
  }
  std::vector<int32_t> columns, rows;
  if (view == View::kWindow) {
    for (int32_t j = 0; j < 1920; ++j) columns.push_back((recipe.columns - 1920) / 2 + j);
    for (int32_t i = 0; i < 1080; ++i) rows.push_back((recipe.rows - 1080) / 2 + i);
  } else {
    const int32_t span = view == View::kWhole ? 1 : 2;
    const int32_t width = recipe.columns / span, height = recipe.rows / span;
    for (int32_t j = 0; j < 1080; ++j) {
      columns.push_back((recipe.columns - width) / 2 +
                        static_cast<int32_t>(int64_t{j} * width / 1080));
      rows.push_back((recipe.rows - height) / 2 + static_cast<int32_t>(int64_t{j} * height / 1080));
    }
  }
  std::vector<uint8_t> cells(2 * columns.size() + omba::kRangeSlack);
  omba::RowSampler sampler(columns, recipe.columns, sixteen, cells.data());
  auto stream = std::make_unique<omba::StreamBuffer>();
  for (auto _ : state) {
    for (int32_t row : rows) {
      const int64_t at = starts[static_cast<size_t>(row)];
      const int64_t chunk = at / omba::kChunkSize * omba::kChunkSize;
      stream->Fill(file, chunk);
      stream->ReadPosition = omba::kCarrySize + static_cast<int32_t>(at - chunk);
      const omba::RowResult r = sampler.Sample([&](auto& sink) {
        return omba::DecodeRow(*stream, file, recipe.columns, sixteen, sink);
      });
      if (r != omba::RowResult::kDecoded) throw std::runtime_error("row does not decode");
    }
    benchmark::DoNotOptimize(cells[0]);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows.size()),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

#define OMBA_VIEW_BENCH(name, recipe, view) \
  BENCHMARK_CAPTURE(SampleInMemory, name, recipe, view)->Unit(benchmark::kMicrosecond)

OMBA_VIEW_BENCH(classmap_whole, omba::bench::kClassMap, View::kWhole);
OMBA_VIEW_BENCH(classmap_centre_quarter, omba::bench::kClassMap, View::kCentreQuarter);
OMBA_VIEW_BENCH(classmap_window, omba::bench::kClassMap, View::kWindow);
OMBA_VIEW_BENCH(elevation_whole, omba::bench::kElevation, View::kWhole);
OMBA_VIEW_BENCH(elevation_window, omba::bench::kElevation, View::kWindow);

#define OMBA_DECODE_BENCH(name, recipe)                                    \
  BENCHMARK_CAPTURE(DecodeWholeRaster, name##_slots, recipe, Into::kSlots) \
      ->Unit(benchmark::kMillisecond)                                      \
      ->UseRealTime();                                                     \
  BENCHMARK_CAPTURE(DecodeWholeRaster, name##_cells, recipe, Into::kCells) \
      ->Unit(benchmark::kMillisecond)                                      \
      ->UseRealTime()

OMBA_DECODE_BENCH(classmap_8bit_runs, omba::bench::kClassMap);
OMBA_DECODE_BENCH(noise_8bit_literals, omba::bench::kNoise);
OMBA_DECODE_BENCH(elevation_16bit, omba::bench::kElevation);
OMBA_DECODE_BENCH(classcodes_16bit_runs, omba::bench::kClassCodes);

}  // namespace
