#include "sample_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <vector>

#include "omba_writer.h"
#include "platform.h"

namespace omba::cli {
namespace {

constexpr int kColumns = 800;
constexpr int kRows = 600;
constexpr double kCell = 30.0;      // metres
constexpr double kLeft = 500000.0;  // a projected grid's easting ...
constexpr double kTop = 4200000.0;  // ... and northing

using Grid = std::vector<std::vector<uint16_t>>;

double Bump(double x, double y, double cx, double cy, double radius) {
  const double dx = (x - cx) / radius, dy = (y - cy) / radius;
  return std::exp(-(dx * dx + dy * dy));
}

// Metres above the sea, or 0 for the sea: a coast in the west rising to
// mountains in the east, with two massifs and some rolling relief.
uint16_t Elevation(int row, int column) {
  const double x = (column + 0.5) / kColumns, y = (row + 0.5) / kRows;
  const double e = -250 + 2600 * std::pow(x, 1.3) + 900 * Bump(x, y, 0.75, 0.3, 0.12) +
                   600 * Bump(x, y, 0.55, 0.7, 0.1) +
                   120 * std::sin(9 * x + 2 * y) * std::sin(7 * y) +
                   60 * std::sin(23 * x) * std::cos(19 * y);
  return e <= 0 ? 0 : static_cast<uint16_t>(std::clamp(std::lround(e), 1L, 4000L));
}

enum LandCover : uint16_t {
  kWater = 1,
  kWetland,
  kCropland,
  kGrassland,
  kBroadleaf,
  kConifer,
  kRock,
  kSnow,
  kUrban
};

// Fields of 10 by 10 cells, each cropland or grassland by a fixed hash.
bool IsCropField(int row, int column) {
  const unsigned field =
      static_cast<unsigned>(row / 10) * 7919u + static_cast<unsigned>(column / 10) * 104729u;
  return (field * 2654435761u >> 16) % 3 != 0;
}

uint16_t Cover(int row, int column, uint16_t metres) {
  const double x = (column + 0.5) / kColumns, y = (row + 0.5) / kRows;
  if (metres == 0) return kWater;
  if (Bump(x, y, 0.3, 0.5, 0.05) > 0.5 && metres < 400) return kUrban;
  if (metres < 15) return kWetland;
  if (metres < 300) return IsCropField(row, column) ? kCropland : kGrassland;
  if (metres < 900) return kBroadleaf;
  if (metres < 1700) return kConifer;
  if (metres < 2200) return kRock;
  return kSnow;
}

// Colours of the classes on the colour file's 0..999 scale.
constexpr int kColours[][4] = {
    {kWater, 100, 400, 800},     {kWetland, 300, 600, 550},   {kCropland, 950, 850, 400},
    {kGrassland, 650, 850, 350}, {kBroadleaf, 200, 650, 200}, {kConifer, 100, 400, 200},
    {kRock, 600, 550, 500},      {kSnow, 980, 980, 990},      {kUrban, 800, 200, 200},
};

writer::Header SampleHeader(unsigned bits, const Grid& grid, uint16_t excluded) {
  writer::Header h = writer::GridHeader(kRows, kColumns, bits);
  h.left_edge = kLeft;
  h.right_edge = kLeft + kColumns * kCell;
  h.top_edge = kTop;
  h.bottom_edge = kTop - kRows * kCell;
  h.excluded_value = excluded;
  uint16_t lo = UINT16_MAX, hi = 0;
  for (const auto& row : grid) {
    for (uint16_t v : row) {
      if (v == excluded) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  h.min_value = lo;
  h.max_value = hi;
  writer::StampCreation(h, std::chrono::system_clock::now());
  return h;
}

void WriteRaster(const std::string& path, const writer::Header& header, const Grid& grid,
                 bool with_index) {
  writer::RasterWriter out;
  out.Open(path, header);
  for (const auto& row : grid) out.AddRow(std::span<const uint16_t>(row));
  out.Finish(with_index);
  std::cout << "wrote " << path << " (" << FileSize(path).value_or(0) << " bytes)\n";
}

void WriteColourFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& c : kColours) out << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << "\r\n";
  if (!out) throw std::runtime_error(path + ": cannot be written");
  std::cout << "wrote " << path << " (" << std::size(kColours) << " classes, 0..999 scale)\n";
}

}  // namespace

int RunSample(const SampleOptions& options) {
  try {
    MakeFolders(options.folder);
    const std::string folder = NormalPath(options.folder);
    Grid elevation(kRows, std::vector<uint16_t>(kColumns));
    Grid cover(kRows, std::vector<uint16_t>(kColumns));
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        elevation[r][c] = Elevation(r, c);
        cover[r][c] = Cover(r, c, elevation[r][c]);
      }
    }
    WriteRaster(JoinPath(folder, "elevation.OMB"), SampleHeader(16, elevation, 0), elevation, true);
    WriteRaster(JoinPath(folder, "landcover.OMB"), SampleHeader(8, cover, 0), cover, false);
    WriteColourFile(JoinPath(folder, "landcover.clr"));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "omba: sample: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace omba::cli
