// The Linux half of the Windows comparison. Given the shared work folder, it
// writes the fixture rasters of cases.h (with their colour files and the
// unusable files the Windows host probes) into cases/, then runs every
// extraction through libombalib.so into linux_out/. The Windows host later
// runs the same extractions through Ombalib.dll into wine_out/.
// Exits non-zero when a fixture cannot be written or an answer is unexpected.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ombalib/ombalib.h"
#include "windows/cases.h"
#include "writer/omba_writer.h"

namespace fs = std::filesystem;
namespace w = omba::writer;
using omba::wincases::RasterSpec;

namespace {

constexpr const char* kOutputDir = "linux_out";

std::string CasePath(const std::string& file) {
  return std::string(omba::wincases::kCasesDir) + "/" + file;
}

void WriteRaster(const RasterSpec& s) {
  w::Header h = w::GridHeader(s.rows, s.columns, s.cell_bits);
  h.first_row = s.first_row;
  h.last_row = static_cast<int16_t>(s.first_row + s.rows - 1);
  h.first_column = s.first_column;
  h.last_column = static_cast<int16_t>(s.first_column + s.columns - 1);
  h.top_edge = s.top;
  h.bottom_edge = s.bottom;
  h.left_edge = s.left;
  h.right_edge = s.right;
  h.min_value = s.min_value;
  h.max_value = s.max_value;
  h.excluded_value = s.excluded_value;
  w::RasterWriter writer;
  writer.Open(CasePath(std::string(s.name) + ".OMB"), h);
  std::vector<uint16_t> row(static_cast<size_t>(s.columns));
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.columns; ++c) row[c] = omba::wincases::CellValue(s, r, c);
    writer.AddRow(row);
  }
  writer.Finish(s.with_index);
}

// One record for every seventh value of the range (components on 0..999,
// some above it), and one for the excluded value.
void WriteColourFile(const RasterSpec& s) {
  std::string text;
  const auto add = [&text](uint32_t value, uint32_t red, uint32_t green, uint32_t blue) {
    text += std::to_string(value) + " " + std::to_string(red) + " " + std::to_string(green) + " " +
            std::to_string(blue) + "\r\n";
  };
  for (uint32_t v = s.min_value; v <= s.max_value; v += 7) {
    add(v, v * 13 % 1000, v * 7 % 1200, 999 - v % 1000);
  }
  add(s.excluded_value, 999, 0, 500);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  w::WriteFile(CasePath(std::string(s.name) + ".clr"), {bytes, text.size()});
}

// Files that are not usable rasters: one byte short of a header, a cell size
// of 4 bits, and a folder with a raster's name.
void WriteUnusableFiles() {
  w::Header h = w::GridHeader(1, 1, 8);
  const auto header = w::EncodeHeader(h);
  w::WriteFile(CasePath("short.OMB"), std::span(header).first(w::kHeaderSize - 1));
  h.cell_bits = 4;
  const auto four_bits = w::EncodeHeader(h);
  w::WriteFile(CasePath("bits4.OMB"), four_bits);
  fs::create_directory(CasePath("dir.OMB"));
}

void WriteNoiseRaster() {
  using omba::wincases::kNoiseColumns;
  using omba::wincases::kNoiseRows;
  w::RasterWriter writer;
  writer.Open(CasePath(std::string(omba::wincases::kNoiseRaster) + ".OMB"),
              w::GridHeader(kNoiseRows, kNoiseColumns, 8));
  std::vector<uint16_t> row(static_cast<size_t>(kNoiseColumns));
  for (int r = 0; r < kNoiseRows; ++r) {
    for (int c = 0; c < kNoiseColumns; ++c) row[c] = omba::wincases::NoiseCell(r, c);
    writer.AddRow(row);
  }
  writer.Finish(true);
}

bool RunExtraction(const omba::wincases::Extraction& e) {
  std::string source = CasePath(e.raster);
  if (e.with_extension) source += ".OMB";
  const std::string base = std::string(kOutputDir) + "/" + e.name;
  MapBounds bounds = omba::wincases::WindowOf(e);
  const int32_t result =
      GetImage(source.c_str(), (base + ".bil").c_str(), &bounds, e.columns, e.rows);
  if (!omba::wincases::WriteResult(base + ".result", result, bounds)) {
    std::fprintf(stderr, "cannot write %s.result\n", base.c_str());
    return false;
  }
  if ((result == -1) != e.succeeds) {
    std::fprintf(stderr, "%s: GetImage answered %d\n", e.name, static_cast<int>(result));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <work folder>\n", argv[0]);
    return 2;
  }
  std::error_code error;
  fs::create_directories(argv[1], error);
  fs::current_path(argv[1], error);
  if (error) {
    std::fprintf(stderr, "cannot enter %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  const std::string folder = fs::current_path().string();
  if (folder.size() > omba::wincases::kFolderLimit) {
    std::fprintf(stderr, "the work folder %s is longer than %zu characters\n", folder.c_str(),
                 omba::wincases::kFolderLimit);
    return 1;
  }
  try {
    for (const char* dir : {omba::wincases::kCasesDir, kOutputDir}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    for (const RasterSpec& s : omba::wincases::kRasters) {
      WriteRaster(s);
      if (s.coloured) WriteColourFile(s);
    }
    WriteUnusableFiles();
    WriteNoiseRaster();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "cannot write the fixtures: %s\n", failure.what());
    return 1;
  }
  bool ok = true;
  for (const auto& e : omba::wincases::kExtractions) ok = RunExtraction(e) && ok;
  std::printf("%zu extractions written to %s/%s\n", std::size(omba::wincases::kExtractions),
              folder.c_str(), kOutputDir);
  return ok ? 0 : 1;
}
