// The fixture rasters and extractions that the Linux build and the Windows
// DLL under Wine both run, so that their output files can be compared byte for
// byte. make_cases (Linux) writes the rasters and its own outputs; win_host
// (Windows) reads the same rasters through Ombalib.dll.
//
// Every extraction writes "<name>.bil" (with ".hdr" and ".clr" beside it) and
// "<name>.result": the 32-bit result of GetImage followed by the 32 bytes of
// the bounds it wrote back. Names stay short: every path, in its Windows form
// too, must fit the library's 79 characters.
#ifndef OMBA_TESTS_WINDOWS_CASES_H_
#define OMBA_TESTS_WINDOWS_CASES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "ombalib/ombalib.h"

namespace omba::wincases {

inline constexpr const char* kCasesDir = "cases";
// The longest work folder: 79 characters less "Z:" and the longest name below
// it, "\wine_out\" with a name of 8 and ".result". CMake picks the folder.
inline constexpr std::size_t kFolderLimit = 79 - 2 - 10 - 8 - 7;

struct RasterSpec {
  const char* name;   // cases/<name>.OMB, with cases/<name>.clr when coloured
  int16_t first_row;  // the header's own numbering
  int16_t first_column;
  int16_t rows;
  int16_t columns;
  uint16_t cell_bits;
  double top, bottom, left, right;
  uint16_t min_value, max_value, excluded_value;
  bool with_index;
  bool coloured;
};

// Whole cells and cells that no binary fraction holds, rows numbered from 1
// and from elsewhere, with a row index and without, 8 and 16 bits.
inline constexpr RasterSpec kRasters[] = {
    {"r8", 1, 1, 200, 640, 8, 5000.0, 4000.0, 1000.0, 4200.0, 0, 250, 255, false, true},
    {"r16i", 1, 1, 300, 257, 16, 47.35, 17.35, -123.45, -97.75, 0, 65535, 0, true, false},
    {"r16n", 11, -4, 150, 97, 16, 0.75, -36.75, 10.1, 34.35, 100, 1200, 0, false, true},
    {"tiny", 1, 1, 3, 5, 8, 3.0, 0.0, 0.0, 5.0, 1, 15, 0, true, false},
};

// The cell at 0-based row r, column c: runs of three and changing values.
inline uint16_t CellValue(const RasterSpec& s, int r, int c) {
  const uint32_t span = uint32_t{s.max_value} - s.min_value + 1;
  const uint32_t row_step = s.cell_bits == 8 ? 3 : 257;
  return static_cast<uint16_t>(s.min_value +
                               (uint32_t(r) * row_step + uint32_t(c / 3) * 31) % span);
}

struct Extraction {
  const char* name;
  const char* raster;
  bool whole;        // the raster's own edges as the window
  MapBounds window;  // when not whole
  int32_t columns;
  int32_t rows;
  bool with_extension;  // the source named with ".OMB" or left to the default
  bool succeeds;        // GetImage's expected answer
};

inline constexpr MapBounds kWhole{0, 0, 0, 0};

inline constexpr Extraction kExtractions[] = {
    {"r8half", "r8", true, kWhole, 256, 80, false, true},  // 2.5 source cells per cell: halves
    {"r8full", "r8", true, kWhole, 640, 200, true, true},
    {"r8zero", "r8", true, kWhole, 0, 0, false, true},  // the whole raster as one cell
    {"r8clip", "r8", false, {900.0, 5100.0, 2000.0, 4500.0}, 300, 150, true, true},
    {"r8big", "r8", false, {1003.3, 4987.1, 1041.7, 4961.9}, 97, 61, false, true},
    {"r8neg", "r8", true, kWhole, -5, 10, true, false},  // refused: result 0, no files
    {"r16inner", "r16i", false, {-120.03, 40.07, -101.11, 20.02}, 189, 200, true, true},
    {"r16big", "r16i", false, {-110.0, 30.0, -109.0, 29.5}, 64, 32, false, true},
    {"r16clip", "r16i", false, {-100.0, 18.5, -90.0, 10.0}, 40, 37, true, true},
    {"r16odd", "r16n", true, kWhole, 193, 151, false, true},
    {"r16small", "r16n", true, kWhole, 13, 7, true, true},
    {"tinybig", "tiny", true, kWhole, 37, 23, true, true},
    {"tinyout", "tiny", false, {100.0, 200.0, 150.0, 180.0}, 10, 10, false, false},  // refused
};

// The raster whose reads win_counts.exe counts: 2000 rows of 400 cells of
// noise, literals only, each row about 404 bytes in the file, with a row
// index; the map edges are the cells' (0 to 400 by 0 to 2000).
inline constexpr const char* kNoiseRaster = "noise";
inline constexpr int kNoiseRows = 2000, kNoiseColumns = 400;

inline uint16_t NoiseCell(int r, int c) {
  uint32_t x = uint32_t(r) * 2654435761u ^ uint32_t(c) * 40503u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  return static_cast<uint16_t>((x ^ (x >> 15)) & 0xFF);
}

inline const RasterSpec* FindRaster(std::string_view name) {
  for (const RasterSpec& s : kRasters) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

inline MapBounds WindowOf(const Extraction& e) {
  if (!e.whole) return e.window;
  const RasterSpec& s = *FindRaster(e.raster);
  return {s.left, s.top, s.right, s.bottom};
}

// Writes the "<name>.result" file of an extraction; false when it cannot.
inline bool WriteResult(const std::string& path, int32_t result, const MapBounds& bounds) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(&result, sizeof result, 1, file) == 1 &&
                       std::fwrite(&bounds, sizeof bounds, 1, file) == 1;
  return std::fclose(file) == 0 && written;
}

}  // namespace omba::wincases

#endif  // OMBA_TESTS_WINDOWS_CASES_H_
