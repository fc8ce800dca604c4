// The large rasters the benchmarks and the GDAL comparison work on, made by
// the project's writer. Their cells are a fixed function of row and column,
// so every machine measures the same data. Each raster is written once into
// the cache directory (OMBA_BENCH_DATA, else /dev/shm/omba-bench, else
// /tmp/omba-bench) with a row index, and reused while the generator's
// version, which is part of the file name, stays the same.
#ifndef OMBA_BENCH_BENCH_RASTERS_H_
#define OMBA_BENCH_BENCH_RASTERS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace omba::bench {

enum class Pattern {
  kClassMap,    // 8-bit classes in patches: long runs, fields, 0.8 % noise
  kNoise,       // 8-bit uniform noise: almost nothing but literals
  kElevation,   // 16-bit surface with fine relief: short runs
  kClassCodes,  // 16-bit codes (1000 to 15000) in the class map's patches: long runs in both bytes
  kDotted,      // 8-bit classes in 64-cell blocks, 1 % of the cells noise: many short items
};

struct RasterRecipe {
  Pattern pattern;
  const char* stem;  // file name without extension
  int32_t rows;
  int32_t columns;
  unsigned cell_bits;
};

inline constexpr RasterRecipe kClassMap{Pattern::kClassMap, "classmap-g1", 16000, 16000, 8};
inline constexpr RasterRecipe kNoise{Pattern::kNoise, "noise-g1", 8000, 8000, 8};
inline constexpr RasterRecipe kElevation{Pattern::kElevation, "elevation-g1", 8000, 8000, 16};
inline constexpr RasterRecipe kClassCodes{Pattern::kClassCodes, "classcodes-g1", 8000, 8000, 16};
inline constexpr RasterRecipe kDotted{Pattern::kDotted, "dotted-g1", 16000, 16000, 8};

// The cache directory, made when missing.
std::string DataDirectory();

// Computes the cells of a raster row by row. The column terms of the
// patterns are worked out once, so a row costs a few operations per cell.
class RowSource {
 public:
  explicit RowSource(const RasterRecipe& recipe);
  // The cells of `row` (0 = top), left to right; cells.size() is the width.
  void Fill(int32_t row, std::span<uint16_t> cells) const;

 private:
  void FillClassMap(int32_t row, std::span<uint16_t> cells) const;
  void FillNoise(int32_t row, std::span<uint16_t> cells) const;
  void FillElevation(int32_t row, std::span<uint16_t> cells) const;
  void FillDotted(int32_t row, std::span<uint16_t> cells) const;

  RasterRecipe recipe_;
  std::vector<std::array<double, 5>> column_terms_;
};

// The path of the raster ("<stem>.OMB", with a row index), written first when
// it is not in the cache yet. With `with_bil` the same cells are also there
// as a BIL image ("<stem>.bil" and "<stem>.hdr"). The map has unit cells with
// its lower-left corner at the origin: column c spans c-1..c, the top row
// spans rows-1..rows.
std::string EnsureRaster(const RasterRecipe& recipe, bool with_bil = false);

// The ".OMB" and ".bil" paths of a raster in the cache.
std::string RasterPath(const RasterRecipe& recipe);
std::string BilPath(const RasterRecipe& recipe);

}  // namespace omba::bench

#endif  // OMBA_BENCH_BENCH_RASTERS_H_
