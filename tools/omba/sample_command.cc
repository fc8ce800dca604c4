/*
 * Computes two synthetic grids in memory from fixed formulas, with no random input, and writes
 * each as a raster with its side files. A cell's elevation is worked out first and its land cover
 * derived from that value, so both grids agree on where the sea lies. RunSample drives the whole
 * job: it checks the zone, fills the grids, stages five outputs, writes them and commits them
 * together. The helpers report failure by a Status or an exception, and RunSample turns both into
 * exit status 1.
 */
#include "sample_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <vector>

#include "format/file_names.h"
#include "port/env.h"
#include "port/file_system.h"
#include "progress.h"
#include "removable_files.h"
#include "staged_outputs.h"
#include "writer/omba_writer.h"

namespace omba::cli {
namespace {

constexpr int kColumns = 800;
constexpr int kRows = 600;
constexpr double kCell = 30.0;      // metres
constexpr double kLeft = 500000.0;  // a UTM zone's central meridian ...
constexpr double kTop = 4200000.0;  // ... 38 degrees from the equator

using Grid = std::vector<std::vector<uint16_t>>;

// A Gaussian hill: 1 at the centre, about 0.37 one radius away. Distances are fractions of the
// grid, so a radius of 0.12 spans 96 columns but 72 rows.
double Bump(double x, double y, double cx, double cy, double radius) {
  const double dx = (x - cx) / radius, dy = (y - cy) / radius;
  return std::exp(-(dx * dx + dy * dy));
}

// Metres above the sea, or 0 for the sea: a coast in the west rising to
// mountains in the east, with two massifs and some rolling relief.
uint16_t Elevation(int row, int column) {
  // Cell centres as fractions strictly between 0 and 1: column 0 gives 0.5 / 800 = 0.000625. The
  // base of pow is therefore never negative.
  const double x = (column + 0.5) / kColumns, y = (row + 0.5) / kRows;
  // Without the bumps and waves the first two terms cross zero near x = 0.165, about column 132,
  // which sets the coast.
  const double e = -250 + 2600 * std::pow(x, 1.3) + 900 * Bump(x, y, 0.75, 0.3, 0.12) +
                   600 * Bump(x, y, 0.55, 0.7, 0.1) +
                   120 * std::sin(9 * x + 2 * y) * std::sin(7 * y) +
                   60 * std::sin(23 * x) * std::cos(19 * y);
  // A height such as 0.3 would round to 0 and read as sea, so land is raised to at least 1. The
  // limits are long to match what lround returns.
  return e <= 0 ? 0 : static_cast<uint16_t>(std::clamp(std::lround(e), 1L, 4000L));
}

// The numbers are both the cell values of the land-cover raster and the class column of the colour
// file. They start at 1 because 0 is that raster's excluded value.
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
  // Integer division gives all 100 cells of a field the same hash, and unsigned overflow just
  // wraps. The field at row 0, column 0 hashes to 0, remainder 0, so it is grassland; remainders 1
  // and 2 are cropland.
  const unsigned field =
      static_cast<unsigned>(row / 10) * 7919u + static_cast<unsigned>(column / 10) * 104729u;
  return (field * 2654435761u >> 16) % 3 != 0;
}

// The order of the tests matters: sea comes first, then the town, which overrides the height bands
// below 400 m. A bump above 0.5 reaches about 0.042 from its centre, some 33 columns or 25 rows.
// Each band excludes its upper limit, so 300 m is already broadleaf.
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

// The edges follow from the top left corner: right 500000 + 800 * 30 = 524000, bottom 4200000 -
// 600 * 30 = 4182000. Excluded cells are left out of the minimum and maximum, or the sea's 0 would
// become the lowest elevation.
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

// The first failure skips every later step, so Finish runs only after all rows were added, and the
// caller gets that first Status.
Status WriteRaster(const std::string& path, const writer::Header& header, const Grid& grid,
                   bool with_index) {
  writer::RasterWriter out;
  std::unique_ptr<writer::RasterOutput> output;
  Status s = CreateRasterOutput(*Env::Removable(), path, &output);
  if (s.ok()) s = out.Open(std::move(output), header);
  for (size_t row = 0; s.ok() && row < grid.size(); ++row) {
    s = out.AddRow(std::span<const uint16_t>(grid[row]));
  }
  return s.ok() ? out.Finish(with_index) : s;
}

// Writes to the staged `path` but names `target` in the error, since that is the file the user
// asked for.
void WriteText(const std::string& path, const std::string& target, const std::string& text) {
  if (std::string why = WriteRemovableFile(path, text); !why.empty()) {
    throw std::runtime_error("cannot write " + target + ": " + why);
  }
}

// One line for each class, its number and then its three colour parts: water becomes "1 100 400
// 800".
std::string ColourFileText() {
  std::string text;
  for (const auto& c : kColours) {
    text += std::to_string(c[0]) + ' ' + std::to_string(c[1]) + ' ' + std::to_string(c[2]) + ' ' +
            std::to_string(c[3]) + "\r\n";
  }
  return text;
}

}  // namespace

// The length check leaves one or two digits before the letter, so the number cannot overflow.
// "07N" is taken as zone 7; "0N" and "61N" are refused.
std::optional<UtmZone> ParseUtmZone(const std::string& text) {
  if (text.size() < 2 || text.size() > 3) return std::nullopt;
  const char hemisphere = text.back();
  int number = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    number = number * 10 + (text[i] - '0');
  }
  if (number < 1 || number > 60) return std::nullopt;
  if (hemisphere == 'N' || hemisphere == 'n') return UtmZone{number, true};
  if (hemisphere == 'S' || hemisphere == 's') return UtmZone{number, false};
  return std::nullopt;
}

std::string UtmProjection(const UtmZone& zone) {
  const std::string number = std::to_string(zone.number);
  // Zones are 6 degrees wide, counted eastwards from 180 degrees west: zone 1 gives -177, zone 33
  // gives 15.
  const int meridian = zone.number * 6 - 183;
  return "PROJCS[\"WGS_1984_UTM_Zone_" + number + (zone.north ? "N" : "S") +
         "\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
         "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
         "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
         "PARAMETER[\"False_Northing\"," +
         std::string(zone.north ? "0.0" : "10000000.0") + "],PARAMETER[\"Central_Meridian\"," +
         std::to_string(meridian) +
         ".0],PARAMETER[\"Scale_Factor\",0.9996],"
         "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
}

int RunSample(const SampleOptions& options) {
  const std::optional<UtmZone> zone = ParseUtmZone(options.utm_zone);
  if (!zone) {
    std::cerr << "omba: sample: --utm-zone " << options.utm_zone
              << " names no UTM zone: give 1 to 60 and N or S, e.g. 33N\n";
    return 2;
  }
  // Declared outside the try block because the handler still needs it to explain the error.
  StagedOutputs outputs;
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
    const std::string names[] = {"elevation.OMB", "elevation.prj", "landcover.OMB", "landcover.prj",
                                 "landcover.clr"};
    std::vector<std::string> targets, staged;
    // All five targets are checked before the first is staged, so a refusal comes before any
    // output is written.
    for (const std::string& name : names) {
      targets.push_back(JoinPath(folder, name));
      if (std::string why = RefusedOutput(targets.back(), {}); !why.empty()) {
        throw std::runtime_error(why);
      }
    }
    // Renamed in this order: each raster after its side files.
    for (const size_t i : {1, 0, 4, 3, 2}) staged.push_back(outputs.Stage(targets[i]));
    const std::string projection = UtmProjection(*zone);
    // `staged` follows the staging order, not that of `names`: staged[0] is targets[1], staged[1]
    // is targets[0], staged[2] is targets[4], staged[3] is targets[3] and staged[4] is targets[2].
    // Change the two together.
    WriteText(staged[0], targets[1], projection);
    Status s = WriteRaster(staged[1], SampleHeader(16, elevation, 0), elevation, true);
    if (!s.ok()) throw std::runtime_error(outputs.Explain(s));
    WriteText(staged[2], targets[4], ColourFileText());
    WriteText(staged[3], targets[3], projection);
    // Classes 1 to 9 fit in 8 bits, while heights of up to 4000 need the 16 above.
    s = WriteRaster(staged[4], SampleHeader(8, cover, 0), cover, false);
    if (!s.ok()) throw std::runtime_error(outputs.Explain(s));
    if (std::string why = outputs.Commit(); !why.empty()) {
      throw std::runtime_error("cannot put the sample in place in " + folder + ": " + why);
    }
    if (!Quiet()) {
      // Only the two rasters; a size that cannot be read is shown as 0.
      for (const size_t i : {0, 2}) {
        std::cout << "wrote " << targets[i] << " (" << FileSize(targets[i]).value_or(0)
                  << " bytes)\n";
      }
      std::cout << "wrote " << targets[4] << " (" << std::size(kColours)
                << " classes, 0..999 scale)\n";
      std::cout << "crs   UTM zone " << zone->number << (zone->north ? "N" : "S")
                << " of WGS 84 (EPSG:" << zone->Epsg() << "), in elevation.prj and landcover.prj\n";
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "omba: sample: " << outputs.Explain(error.what()) << "\n";
    return 1;
  }
}

}  // namespace omba::cli
