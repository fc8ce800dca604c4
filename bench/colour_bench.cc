// Loading colour files: a file of a million records, far beyond the 12000
// entries kept, in the order that costs a record-by-record insertion most
// (descending values), and in random order with many equal values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "hostapi/colour_table_file.h"

namespace omba {
namespace {

constexpr int kRecords = 1000000;

std::string ColourFilePath(const char* kind) {
  return "/tmp/omba_colour_bench_" + std::string(kind) + ".clr";
}

template <typename ValueOf>
void WriteColourFile(const std::string& path, ValueOf value_of) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  for (int i = 0; i < kRecords; ++i) std::fprintf(f, "%d 999 500 4\r\n", value_of(i));
  std::fclose(f);
}

void LoadMillion(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    ColourTableFile table;
    table.name.Assign(path);
    if (!LoadColourTable(table)) state.SkipWithError("colour file did not load");
    benchmark::DoNotOptimize(table.count());
    FreeColourTable(table);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_LoadDescending(benchmark::State& state) {
  const std::string path = ColourFilePath("descending");
  WriteColourFile(path, [](int i) { return kRecords - i; });
  LoadMillion(state, path);
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadDescending)->Unit(benchmark::kMillisecond);

void BM_LoadRandomWithTies(benchmark::State& state) {
  const std::string path = ColourFilePath("random");
  std::mt19937 rng(1);
  WriteColourFile(path, [&rng](int) { return static_cast<int>(rng() % 50000); });
  LoadMillion(state, path);
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadRandomWithTies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace omba
