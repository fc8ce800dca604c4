// Writing an OMBA raster from a GDAL dataset: refusals, the range pass, the
// encoding pass, the side files and their staging.
#include "omba_copy.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_multiproc.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace omba::gdal {
namespace {

// Rows and columns are numbered from 1 in 16-bit header fields.
constexpr int kMostCells = 32767;
// The colour file's reader keeps no more entries than this.
constexpr int kMostColourEntries = 12000;

bool Refuse(CPLErrorNum code, const std::string& what, const std::string& why) {
  CPLError(CE_Failure, code, "%s : %s", what.c_str(), why.c_str());
  return false;
}

void Warn(const std::string& what, const std::string& why) {
  CPLError(CE_Warning, CPLE_AppDefined, "%s : %s", what.c_str(), why.c_str());
}

std::string Number(double value) { return CPLSPrintf("%.17g", value); }

// --- What the source is, refused before anything is read or written --------

struct Shape {
  int rows = 0;
  int columns = 0;
  GDALDataType type = GDT_Unknown;
  unsigned bits() const { return type == GDT_Byte ? 8 : 16; }
  uint32_t largest_value() const { return type == GDT_Byte ? 255 : 65535; }
};

bool ReadShape(GDALDataset& source, Shape* shape) {
  const int bands = source.GetRasterCount();
  if (bands != 1) {
    return Refuse(CPLE_NotSupported, std::to_string(bands) + " bands",
                  "an OMBA raster holds exactly one band");
  }
  shape->type = source.GetRasterBand(1)->GetRasterDataType();
  if (shape->type != GDT_Byte && shape->type != GDT_UInt16 && shape->type != GDT_Int16) {
    return Refuse(CPLE_NotSupported, std::string("data type ") + GDALGetDataTypeName(shape->type),
                  "an OMBA raster holds unsigned cells of 8 or 16 bits (Byte, UInt16, or Int16 "
                  "without negative cells)");
  }
  shape->rows = source.GetRasterYSize();
  shape->columns = source.GetRasterXSize();
  for (const auto& [count, what] : {std::pair{shape->rows, "rows"}, {shape->columns, "columns"}}) {
    if (count > kMostCells) {
      return Refuse(CPLE_NotSupported, std::to_string(count) + " " + what,
                    std::string("an OMBA raster numbers its ") + what +
                        " with 16-bit integers from 1, so it holds at most 32767");
    }
  }
  return true;
}

struct Edges {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool georeferenced = false;
};

// Without a geotransform the grid is the one a BIL without ulxmap and ulymap
// describes: unit cells, the lower-left corner at the origin.
bool ReadEdges(GDALDataset& source, const Shape& shape, Edges* edges) {
  double gt[6];
  if (source.GetGeoTransform(gt) != CE_None) {
    *edges = {0, double(shape.rows), double(shape.columns), 0, false};
    return true;
  }
  if (gt[2] != 0 || gt[4] != 0) {
    return Refuse(CPLE_NotSupported,
                  "a geotransform with rotation terms " + Number(gt[2]) + " and " + Number(gt[4]),
                  "an OMBA raster is a north-up grid, without rotation");
  }
  if (!(gt[1] > 0) || !(gt[5] < 0)) {
    return Refuse(CPLE_NotSupported,
                  "a geotransform with cells " + Number(gt[1]) + " by " + Number(gt[5]),
                  "an OMBA raster's columns run east and its rows south (a positive cell width "
                  "and a negative cell height)");
  }
  *edges = {gt[0], gt[3], gt[0] + shape.columns * gt[1], gt[3] + shape.rows * gt[5], true};
  for (double edge : {edges->left, edges->top, edges->right, edges->bottom}) {
    if (!std::isfinite(edge)) {
      return Refuse(CPLE_NotSupported, "the geotransform", "its edges are not finite numbers");
    }
  }
  return true;
}

// The no-data value to keep, as a cell value, or none. One that no cell can
// hold (negative, fractional, too large) is dropped: refused when strict.
bool ReadNoData(GDALRasterBand& band, const Shape& shape, const CopyOptions& options,
                std::optional<uint32_t>* nodata) {
  if (options.excluded) {
    if (*options.excluded > shape.largest_value()) {
      return Refuse(CPLE_NotSupported, "the excluded value " + std::to_string(*options.excluded),
                    "it is beyond what " + std::to_string(shape.bits()) + "-bit cells hold");
    }
    *nodata = options.excluded;
    return true;
  }
  int has = FALSE;
  const double value = band.GetNoDataValue(&has);
  if (!has) return true;
  if (value >= 0 && value <= shape.largest_value() && value == std::floor(value)) {
    *nodata = static_cast<uint32_t>(value);
    return true;
  }
  const std::string what = "the no-data value " + Number(value);
  const std::string why = "no " + std::to_string(shape.bits()) +
                          "-bit unsigned cell holds it, so the raster has no excluded value";
  if (options.strict) return Refuse(CPLE_NotSupported, what, why);
  Warn(what, why);
  return true;
}

// The files of the source, which the copy must not write over.
bool RefuseSourceFiles(GDALDataset& source, const CopyTarget& target) {
  char** files = source.GetFileList();
  const auto same = [](const std::string& a, const char* b) {
    VSIStatBufL sa, sb;
    if (VSIStatL(a.c_str(), &sa) != 0 || VSIStatL(b, &sb) != 0) return false;
    if (sa.st_ino != 0 && sb.st_ino != 0) return sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
    return a == b;
  };
  bool ok = true;
  for (const std::string* name : {&target.raster, &target.colours, &target.projection}) {
    for (char** f = files; ok && f != nullptr && *f != nullptr; ++f) {
      if (same(*name, *f)) {
        ok = Refuse(CPLE_NotSupported, *name, "it is a file of the source, which the copy reads");
      }
    }
  }
  CSLDestroy(files);
  return ok;
}

// --- Progress over the two passes -----------------------------------------

class Progress {
 public:
  Progress(const CopyOptions& o, double from, double to)
      : scaled_(GDALCreateScaledProgress(from, to, o.progress ? o.progress : GDALDummyProgress,
                                         o.progress_data)) {}
  ~Progress() { GDALDestroyScaledProgress(scaled_); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // False, with the error reported, when the caller cancelled.
  bool Report(int done, int total) {
    if (GDALScaledProgress(double(done) / total, nullptr, scaled_)) return true;
    return Refuse(CPLE_UserInterrupt, "the copy", "cancelled through the progress callback");
  }

 private:
  void* scaled_;
};

// --- The range pass ---------------------------------------------------------

// The smallest and largest cell, over all cells and over those other than the
// no-data value.
struct CellRange {
  int64_t min = std::numeric_limits<int64_t>::max();
  int64_t max = std::numeric_limits<int64_t>::min();
  int64_t other_min = std::numeric_limits<int64_t>::max();
  int64_t other_max = std::numeric_limits<int64_t>::min();
  bool others_empty() const { return other_min > other_max; }
};

bool ScanCells(GDALRasterBand& band, const Shape& shape, std::optional<uint32_t> nodata,
               const CopyOptions& options, CellRange* range) {
  Progress progress(options, 0.0, 0.5);
  std::vector<int32_t> cells(static_cast<size_t>(shape.columns));
  for (int row = 0; row < shape.rows; ++row) {
    if (band.RasterIO(GF_Read, 0, row, shape.columns, 1, cells.data(), shape.columns, 1, GDT_Int32,
                      0, 0, nullptr) != CE_None) {
      return false;  // the source has reported why
    }
    for (int column = 0; column < shape.columns; ++column) {
      const int64_t cell = cells[static_cast<size_t>(column)];
      if (cell < 0) {
        return Refuse(CPLE_NotSupported,
                      "the cell " + std::to_string(cell) + " at line " + std::to_string(row) +
                          ", pixel " + std::to_string(column),
                      "an OMBA raster holds no negative cells");
      }
      range->min = std::min(range->min, cell);
      range->max = std::max(range->max, cell);
      if (nodata && cell == int64_t{*nodata}) continue;
      range->other_min = std::min(range->other_min, cell);
      range->other_max = std::max(range->other_max, cell);
    }
    if (!progress.Report(row + 1, shape.rows)) return false;
  }
  return true;
}

// ExcludedValue, MinValue and MaxValue. Readers take the excluded value for
// no-data exactly when it lies outside MinValue..MaxValue (the colour map of
// an extraction then lists it on its own, and its ".hdr" names it nodata), so:
// - with a no-data value N: N, and the range of the other cells; when every
//   cell is N, an empty range beside N. An N between the other cells'
//   extremes cannot be told from a value: refused when strict, else kept
//   with a warning, and it reads back as no no-data.
// - without one: a value inside the range of all cells, so that nothing reads
//   back as no-data: one above the smallest when the range spans three
//   values or more, which leaves MinValue and MaxValue the true extremes
//   with it left out; else the smallest (for a raster of one value that is
//   every cell excluded, for two adjacent values the range then counts the
//   excluded value too).
bool ChooseExcluded(const CellRange& range, std::optional<uint32_t> nodata,
                    const CopyOptions& options, writer::Header* h) {
  if (nodata) {
    const auto n = static_cast<uint16_t>(*nodata);
    h->excluded_value = n;
    if (range.others_empty()) {
      h->min_value = n == 0 ? 1 : n;
      h->max_value = n == 0 ? 0 : static_cast<uint16_t>(n - 1);
      return true;
    }
    h->min_value = static_cast<uint16_t>(range.other_min);
    h->max_value = static_cast<uint16_t>(range.other_max);
    if (range.other_min < n && n < range.other_max) {
      const std::string what = "the no-data value " + std::to_string(n);
      const std::string why = "it lies between the smallest and largest other cells (" +
                              std::to_string(range.other_min) + " and " +
                              std::to_string(range.other_max) +
                              "), where an OMBA raster's excluded value reads back as a value";
      if (options.strict) return Refuse(CPLE_NotSupported, what, why);
      Warn(what, why);
    }
    return true;
  }
  h->min_value = static_cast<uint16_t>(range.min);
  h->max_value = static_cast<uint16_t>(range.max);
  h->excluded_value = static_cast<uint16_t>(range.max - range.min >= 2 ? range.min + 1 : range.min);
  return true;
}

// --- Staging ------------------------------------------------------------------

// A file written under a staging name; messages name its target.
struct Staged {
  std::string path;
  std::string target;
};

std::string OsError() { return VSIStrerror(errno); }

// Names beside the targets that no other copy uses at the same time (the
// process and this object tell them apart); what is staged is removed unless
// Commit renamed it into place.
class Staging {
 public:
  Staging()
      : tag_(CPLSPrintf("%d-%zx", CPLGetCurrentProcessID(), reinterpret_cast<size_t>(this))) {}
  ~Staging() {
    for (const auto& [staged, target] : files_) VSIUnlink(staged.c_str());
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  Staged Stage(const std::string& target) {
    const std::string folder = CPLGetPath(target.c_str());
    const std::string name = ".omba-" + tag_ + "-" + CPLGetFilename(target.c_str());
    Staged staged{CPLFormFilename(folder.c_str(), name.c_str(), nullptr), target};
    files_.emplace_back(staged.path, target);
    return staged;
  }

  // Renames in the order staged; the raster is staged last, so that it
  // appears only with its side files.
  bool Commit() {
    while (!files_.empty()) {
      const auto& [staged, target] = files_.front();
      if (VSIRename(staged.c_str(), target.c_str()) != 0) {
        return Refuse(CPLE_FileIO, target, "cannot be put in place (" + OsError() + ")");
      }
      files_.erase(files_.begin());
    }
    return true;
  }

 private:
  const std::string tag_;
  std::vector<std::pair<std::string, std::string>> files_;  // staged, target
};

bool WriteTextFile(const Staged& f, const std::string& text) {
  VSILFILE* file = VSIFOpenL(f.path.c_str(), "wb");
  if (file == nullptr)
    return Refuse(CPLE_OpenFailed, f.target, "cannot be created (" + OsError() + ")");
  const bool written = VSIFWriteL(text.data(), 1, text.size(), file) == text.size();
  if (VSIFCloseL(file) != 0 || !written) {
    return Refuse(CPLE_FileIO, f.target, "cannot be written (" + OsError() + ")");
  }
  return true;
}

// --- The encoding pass ------------------------------------------------------

// The writer's output through GDAL's virtual file layer; its failures say
// what went wrong, the caller says with which file.
class VsiOutput final : public writer::RasterOutput {
 public:
  explicit VsiOutput(const std::string& path) : file_(VSIFOpenL(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::runtime_error("cannot be created (" + OsError() + ")");
  }
  ~VsiOutput() override {
    if (file_ != nullptr) VSIFCloseL(file_);
  }
  void Write(std::span<const uint8_t> bytes) override {
    if (VSIFWriteL(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail("write to");
  }
  void Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    if (VSIFSeekL(file_, at, SEEK_SET) != 0) Fail("seek in");
    Write(bytes);
    if (VSIFSeekL(file_, 0, SEEK_END) != 0) Fail("seek in");
  }
  void Close() override {
    const int result = VSIFCloseL(file_);
    file_ = nullptr;
    if (result != 0) Fail("close");
  }

 private:
  [[noreturn]] static void Fail(const char* verb) {
    throw std::runtime_error(std::string("cannot ") + verb + " it (" + OsError() + ")");
  }
  VSILFILE* file_;
};

std::string TooLarge(const CopyOptions& options) {
  return "it would be larger than " + std::to_string(options.largest_file) +
         " bytes, the most a raster's 32-bit offsets reach";
}

// Writes the rows and, unless asked not to, the row index: left out with a
// warning when a row is too long for its 16-bit entries or the file too long
// with it. Returns false after a CPLError.
bool EncodeCells(GDALRasterBand& band, const Shape& shape, const Staged& file,
                 const CopyOptions& options, writer::Header* header, uint64_t* bytes) {
  Progress progress(options, 0.5, 1.0);
  try {
    writer::RasterWriter out;
    out.Open(std::make_unique<VsiOutput>(file.path), *header);
    std::vector<uint8_t> narrow(shape.bits() == 8 ? size_t(shape.columns) : 0);
    std::vector<uint16_t> wide(shape.bits() == 16 ? size_t(shape.columns) : 0);
    for (int row = 0; row < shape.rows; ++row) {
      void* cells = shape.bits() == 8 ? static_cast<void*>(narrow.data()) : wide.data();
      if (band.RasterIO(GF_Read, 0, row, shape.columns, 1, cells, shape.columns, 1,
                        shape.bits() == 8 ? GDT_Byte : GDT_UInt16, 0, 0, nullptr) != CE_None) {
        return false;
      }
      if (shape.bits() == 8) {
        out.AddRow(std::span<const uint8_t>(narrow));
      } else {
        out.AddRow(std::span<const uint16_t>(wide));
      }
      if (out.size() > options.largest_file)
        return Refuse(CPLE_NotSupported, file.target, TooLarge(options));
      if (!progress.Report(row + 1, shape.rows)) return false;
    }
    bool with_index = options.row_index;
    if (with_index && out.LongestRow() > writer::kMaxIndexedRowBytes) {
      Warn("the row index", "a row encodes to " + std::to_string(out.LongestRow()) +
                                " bytes and an entry holds at most 65535, so the raster has none");
      with_index = false;
    }
    if (with_index && out.SizeWithIndex() > options.largest_file) {
      Warn("the row index", TooLarge(options) + " with it, so the raster has none");
      with_index = false;
    }
    header->index_record = out.Finish(with_index);
    *bytes = out.size();
  } catch (const std::runtime_error& error) {
    return Refuse(CPLE_FileIO, file.target, error.what());
  }
  return true;
}

// --- Side files ---------------------------------------------------------------

// The colour file: every entry of the table, ascending (the reader keeps
// the lowest 12000), whatever values the raster holds, so that rasters
// written from one source (tiles of it) get one colour file, and one colour
// table when they are read. Entries GDAL leaves transparent black, as it
// fills the gaps of a table, are black here, which a reader takes for no
// colour. Empty when the table has no entries.
std::string ColourFileText(const GDALColorTable& table, const writer::Header& h, int* entries) {
  int count = table.GetColorEntryCount();
  if (count > kMostColourEntries) {
    Warn("the colour table", std::to_string(count) +
                                 " entries, and a colour file's reader keeps the first " +
                                 std::to_string(kMostColourEntries));
    count = kMostColourEntries;
  }
  std::string text;
  bool transparent = false;
  for (int v = 0; v < count; ++v) {
    GDALColorEntry rgb;
    table.GetColorEntryAsRGB(v, &rgb);
    // GDAL gives the no-data value's entry no opacity; it is no-data here too.
    const bool unused = rgb.c1 == 0 && rgb.c2 == 0 && rgb.c3 == 0 && rgb.c4 == 0;
    transparent |= rgb.c4 != 255 && !unused && uint32_t(v) != h.excluded_value;
    text += writer::ColourFileLine(uint32_t(v), uint8_t(rgb.c1), uint8_t(rgb.c2), uint8_t(rgb.c3));
  }
  if (transparent) {
    Warn("the colour table's transparency", "a colour file holds red, green and blue only");
  }
  *entries = count;
  return text;
}

// The spatial reference as ESRI WKT, the form GDAL's EHdr driver writes a
// ".prj" in; empty when there is none or it cannot be put so.
std::string ProjectionText(GDALDataset& source) {
  const OGRSpatialReference* srs = source.GetSpatialRef();
  if (srs == nullptr || srs->IsEmpty()) return "";
  std::unique_ptr<OGRSpatialReference> esri(srs->Clone());
  char* wkt = nullptr;
  std::string text;
  if (esri->morphToESRI() == OGRERR_NONE && esri->exportToWkt(&wkt) == OGRERR_NONE && wkt) {
    text = std::string(wkt) + "\n";
  } else {
    Warn("the spatial reference", "it cannot be written as ESRI WKT, so no .prj is written");
  }
  CPLFree(wkt);
  return text;
}

// A side file of an earlier raster under the target's name would be read as
// this one's.
void RemoveStale(const std::string& path) {
  VSIStatBufL stat;
  if (VSIStatL(path.c_str(), &stat) == 0) VSIUnlink(path.c_str());
}

}  // namespace

bool CopyToRaster(GDALDataset& source, const CopyTarget& target, const CopyOptions& options,
                  CopySummary* summary) {
  Shape shape;
  Edges edges;
  std::optional<uint32_t> nodata;
  if (!ReadShape(source, &shape) || !ReadEdges(source, shape, &edges)) return false;
  GDALRasterBand& band = *source.GetRasterBand(1);
  if (!ReadNoData(band, shape, options, &nodata) || !RefuseSourceFiles(source, target)) {
    return false;
  }
  CellRange range;
  writer::Header header = writer::GridHeader(shape.rows, shape.columns, shape.bits());
  if (!ScanCells(band, shape, nodata, options, &range) ||
      !ChooseExcluded(range, nodata, options, &header)) {
    return false;
  }
  header.left_edge = edges.left;
  header.top_edge = edges.top;
  header.right_edge = edges.right;
  header.bottom_edge = edges.bottom;
  writer::StampCreation(header, std::chrono::system_clock::now());

  Staging staging;
  int colour_entries = 0;
  const GDALColorTable* table = band.GetColorTable();
  const std::string colours = table ? ColourFileText(*table, header, &colour_entries) : "";
  const std::string projection = ProjectionText(source);
  if (!projection.empty() && !WriteTextFile(staging.Stage(target.projection), projection)) {
    return false;
  }
  if (colour_entries > 0 && !WriteTextFile(staging.Stage(target.colours), colours)) return false;
  uint64_t bytes = 0;
  if (!EncodeCells(band, shape, staging.Stage(target.raster), options, &header, &bytes) ||
      !staging.Commit()) {
    return false;
  }
  if (colour_entries == 0) RemoveStale(target.colours);
  if (projection.empty()) RemoveStale(target.projection);
  RemoveStale(target.raster + ".aux.xml");

  if (summary != nullptr) {
    *summary = {header,         shape.rows,          shape.columns,      bytes,
                colour_entries, !projection.empty(), edges.georeferenced};
  }
  return true;
}

}  // namespace omba::gdal
