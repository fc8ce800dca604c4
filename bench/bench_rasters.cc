#include "bench_rasters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numbers>

#include "writer/omba_writer.h"

namespace omba::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kTwoPi = 2 * std::numbers::pi;

uint64_t Mix(uint64_t x) {  // splitmix64's finaliser: a cheap, well-spread hash
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t CellHash(int32_t row, int32_t column, uint64_t seed) {
  return Mix(seed ^ (static_cast<uint64_t>(row) << 32) ^ static_cast<uint32_t>(column));
}

// sin(a + b) and friends split into a column part and a row part, so that the
// patterns below are sums of products of precomputed terms.
struct Wave {
  double sin, cos;
};
Wave WaveAt(double phase) { return {std::sin(phase), std::cos(phase)}; }
double SinOfSum(Wave a, Wave b) { return a.sin * b.cos + a.cos * b.sin; }

}  // namespace

RowSource::RowSource(const RasterRecipe& recipe) : recipe_(recipe) {
  column_terms_.resize(static_cast<size_t>(recipe.columns));
  for (int32_t c = 0; c < recipe.columns; ++c) {
    const double x = (c + 0.5) / recipe.columns;
    auto& t = column_terms_[static_cast<size_t>(c)];
    if (recipe.pattern == Pattern::kClassMap || recipe.pattern == Pattern::kClassCodes) {
      const Wave mid = WaveAt(kTwoPi * 4.3 * x), fine = WaveAt(kTwoPi * (17 * x + 0.2));
      t = {std::sin(kTwoPi * 1.1 * x + 0.3), mid.sin, mid.cos, fine.sin, fine.cos};
    } else if (recipe.pattern == Pattern::kElevation) {
      const Wave mid = WaveAt(kTwoPi * 3.2 * x), fine = WaveAt(kTwoPi * 90 * x);
      t = {std::sin(kTwoPi * 0.7 * x + 0.5), mid.sin, mid.cos, fine.sin, fine.cos};
    }
  }
}

void RowSource::Fill(int32_t row, std::span<uint16_t> cells) const {
  switch (recipe_.pattern) {
    case Pattern::kClassMap:
      return FillClassMap(row, cells);
    case Pattern::kNoise:
      return FillNoise(row, cells);
    case Pattern::kElevation:
      return FillElevation(row, cells);
    case Pattern::kDotted:
      return FillDotted(row, cells);
    case Pattern::kClassCodes:
      FillClassMap(row, cells);
      for (uint16_t& c : cells) c = static_cast<uint16_t>(c * 1000);
      return;
  }
}

// Eight classes as bands of a smooth field (a band crosses a row every few
// hundred cells), class 3 cut into fields of 40 by 40 cells, and one cell in
// 128 a stray class of its own.
void RowSource::FillClassMap(int32_t row, std::span<uint16_t> cells) const {
  const double y = (row + 0.5) / recipe_.rows;
  const double broad = std::cos(kTwoPi * 0.8 * y);
  const Wave mid = WaveAt(kTwoPi * 3.7 * y), fine = WaveAt(kTwoPi * (-13 * y));
  for (size_t c = 0; c < cells.size(); ++c) {
    const auto& t = column_terms_[c];
    const double f =
        t[0] * broad + 0.6 * SinOfSum({t[1], t[2]}, mid) + 0.35 * SinOfSum({t[3], t[4]}, fine);
    auto value = static_cast<uint16_t>(std::clamp(static_cast<int>((f + 2) * 2), 0, 7) + 1);
    const auto column = static_cast<int32_t>(c);
    if (value == 3 && CellHash(row / 40, column / 40, 7) % 3 == 0) value = 9;
    const uint64_t h = CellHash(row, column, 1);
    if ((h & 0x7F) == 0) value = static_cast<uint16_t>(10 + (h >> 8) % 6);
    cells[c] = value;
  }
}

void RowSource::FillNoise(int32_t row, std::span<uint16_t> cells) const {
  for (size_t c = 0; c < cells.size(); ++c) {
    cells[c] = static_cast<uint16_t>(CellHash(row, static_cast<int32_t>(c), 2) & 0xFF);
  }
}

// Metres, about 20 to 3600: two broad swells and a fine ripple of a few
// metres per cell, with a metre of noise on half the cells; neighbouring
// cells are equal for a cell or three.
void RowSource::FillElevation(int32_t row, std::span<uint16_t> cells) const {
  const double y = (row + 0.5) / recipe_.rows;
  const double broad = std::cos(kTwoPi * 0.6 * y);
  const Wave mid = WaveAt(kTwoPi * 2.1 * y), fine = WaveAt(kTwoPi * 70 * y);
  for (size_t c = 0; c < cells.size(); ++c) {
    const auto& t = column_terms_[c];
    const double e = 1800 + 1400 * t[0] * broad + 350 * SinOfSum({t[1], t[2]}, mid) +
                     12 * SinOfSum({t[3], t[4]}, fine);
    const uint64_t h = CellHash(row, static_cast<int32_t>(c), 3) & 3;
    const double noise = h == 0 ? 1 : h == 1 ? -1 : 0;
    cells[c] = static_cast<uint16_t>(std::clamp(std::lround(e + noise), 0L, 65535L));
  }
}

// One of 20 classes for each block of 64 x 64 cells, then one cell in a
// hundred any value from 0 to 254: a row is a few hundred short runs with
// literals between, the most items for its bytes of the rasters here.
void RowSource::FillDotted(int32_t row, std::span<uint16_t> cells) const {
  constexpr int32_t kBlock = 64;
  for (size_t c = 0; c < cells.size(); ++c) {
    const auto column = static_cast<int32_t>(c);
    auto value = static_cast<uint16_t>(CellHash(row / kBlock, column / kBlock, 4) % 20);
    const uint64_t h = CellHash(row, column, 5);
    if (h % 100 == 0) value = static_cast<uint16_t>((h >> 32) % 255);
    cells[c] = value;
  }
}

std::string DataDirectory() {
  fs::path dir;
  if (const char* chosen = std::getenv("OMBA_BENCH_DATA"); chosen != nullptr && *chosen) {
    dir = chosen;
  } else {
    dir = fs::is_directory("/dev/shm") ? "/dev/shm/omba-bench" : "/tmp/omba-bench";
  }
  fs::create_directories(dir);
  return fs::absolute(dir).string();
}

std::string RasterPath(const RasterRecipe& recipe) {
  return DataDirectory() + "/" + recipe.stem + ".OMB";
}

std::string BilPath(const RasterRecipe& recipe) {
  return DataDirectory() + "/" + recipe.stem + ".bil";
}

// Writes under temporary names and renames at the end, the raster last, so
// that an interrupted run never leaves a file that looks complete.
std::string EnsureRaster(const RasterRecipe& recipe, bool with_bil) {
  const std::string omb = RasterPath(recipe), bil = BilPath(recipe);
  if (fs::exists(omb) && (!with_bil || fs::exists(bil))) return omb;
  std::cerr << "writing " << omb << (with_bil ? " and " + bil : "") << " ...\n";

  const std::string dir = DataDirectory() + "/";
  const std::string omb_tmp = dir + recipe.stem + "-tmp.OMB",
                    bil_tmp = dir + recipe.stem + "-tmp.bil";
  const writer::Header header = writer::GridHeader(recipe.rows, recipe.columns, recipe.cell_bits);
  writer::RasterWriter raster;
  writer::BilWriter image;
  raster.Open(omb_tmp, header);
  if (with_bil) image.Open(bil_tmp, header);

  const RowSource source(recipe);
  std::vector<uint16_t> cells(static_cast<size_t>(recipe.columns));
  for (int32_t r = 0; r < recipe.rows; ++r) {
    source.Fill(r, cells);
    raster.AddRow(std::span<const uint16_t>(cells));
    if (with_bil) image.AddRow(std::span<const uint16_t>(cells));
  }
  raster.Finish(true);
  if (with_bil) {
    image.Finish();
    fs::rename(writer::BilHeaderPath(bil_tmp), writer::BilHeaderPath(bil));
    fs::rename(bil_tmp, bil);
  }
  fs::rename(omb_tmp, omb);
  return omb;
}

}  // namespace omba::bench
