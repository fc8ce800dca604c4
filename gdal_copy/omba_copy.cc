// Writing an OMBA raster from a GDAL dataset: refusals, the range pass, the
// encoding pass, the side files and their staging.
#include "omba_copy.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_minixml.h>
#include <cpl_multiproc.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "port/process.h"
#include "port/staged_files.h"
#include "port/staging_names.h"
#include "sequential_target.h"
#include "writer/omba_writer.h"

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

// How to bring cells of `type` into 16-bit unsigned ones with gdal_translate:
// shifted and stretched over their range when `band` can tell it.
std::string ConvertAdvice(GDALRasterBand* band) {
  double range[2] = {0, 0};
  if (band == nullptr || GDALComputeRasterMinMax(band, TRUE, range) != CE_None) {
    return "convert them first, e.g. gdal_translate -ot UInt16 -scale MIN MAX 0 65535";
  }
  if (range[0] >= 0 && range[1] <= 65535) {
    return "convert them first, e.g. gdal_translate -ot UInt16";
  }
  return CPLSPrintf("convert them first, e.g. gdal_translate -ot UInt16 -scale %.10g %.10g 0 65535",
                    range[0], range[1]);
}

bool ReadShape(GDALDataset& source, Shape* shape) {
  const int bands = source.GetRasterCount();
  GDALRasterBand* band = bands > 0 ? source.GetRasterBand(1) : nullptr;
  shape->type = band ? band->GetRasterDataType() : GDT_Unknown;
  shape->rows = source.GetRasterYSize();
  shape->columns = source.GetRasterXSize();
  return CheckShape(bands, shape->type, shape->columns, shape->rows, band);
}

struct Edges {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool georeferenced = false;
};

constexpr const char* kNorthUp = "; resample it onto a north-up grid first with gdalwarp";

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
                  std::string("an OMBA raster is a north-up grid, without rotation") + kNorthUp);
  }
  if (!(gt[1] > 0) || !(gt[5] < 0)) {
    return Refuse(CPLE_NotSupported,
                  "a geotransform with cells " + Number(gt[1]) + " by " + Number(gt[5]),
                  std::string("an OMBA raster's columns run east and its rows south (a positive "
                              "cell width and a negative cell height)") +
                      kNorthUp);
  }
  *edges = {gt[0], gt[3], gt[0] + shape.columns * gt[1], gt[3] + shape.rows * gt[5], true};
  for (double edge : {edges->left, edges->top, edges->right, edges->bottom}) {
    if (!std::isfinite(edge)) {
      return Refuse(CPLE_NotSupported, "the geotransform",
                    "its edges are not finite numbers; give the raster its corners first, e.g. "
                    "gdal_translate -a_ullr ULX ULY LRX LRY");
    }
  }
  return true;
}

// The no-data of the source and the excluded value asked for, as the
// writer's rule takes them (writer_excluded.h).
bool ReadNoData(GDALRasterBand& band, const Shape& shape, const CopyOptions& options,
                writer::ExcludedRequest* request) {
  int has = FALSE;
  const double value = band.GetNoDataValue(&has);
  if (has) request->nodata = value;
  request->strict = options.strict;
  if (!options.excluded) return true;
  if (*options.excluded > shape.largest_value()) {
    return Refuse(CPLE_NotSupported, "the excluded value " + std::to_string(*options.excluded),
                  "it is beyond what " + std::to_string(shape.bits()) +
                      "-bit cells hold; choose one from 0 to " +
                      std::to_string(shape.largest_value()));
  }
  request->asked = options.excluded;
  return true;
}

// True for a cell of a no-data that no cell can hold (-32768 in a DEM).
bool Unheld(int64_t cell, const writer::ExcludedRequest& request, const Shape& shape) {
  return request.nodata && double(cell) == *request.nodata &&
         !writer::IsCellValue(*request.nodata, shape.bits());
}

// The files of the source, which the copy must not write over.
bool RefuseSourceFiles(GDALDataset& source, std::initializer_list<const std::string*> targets) {
  char** files = source.GetFileList();
  const auto same = [](const std::string& a, const char* b) {
    VSIStatBufL sa, sb;
    if (VSIStatL(a.c_str(), &sa) != 0 || VSIStatL(b, &sb) != 0) return false;
    if (sa.st_ino != 0 && sb.st_ino != 0) return sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
    return a == b;
  };
  bool ok = true;
  for (const std::string* name : targets) {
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

// Counts the cells into `tally`; refuses the first negative cell, which no
// OMBA raster holds.
bool ScanCells(GDALRasterBand& band, const Shape& shape, const writer::ExcludedRequest& request,
               const CopyOptions& options, writer::CellTally* tally) {
  Progress progress(options, 0.0, 0.5);
  std::optional<std::string> negative;  // where the first one lies, as a message says it
  int64_t min = std::numeric_limits<int64_t>::max();
  int64_t max = std::numeric_limits<int64_t>::min();
  std::vector<int32_t> cells(static_cast<size_t>(shape.columns));
  for (int row = 0; row < shape.rows; ++row) {
    if (band.RasterIO(GF_Read, 0, row, shape.columns, 1, cells.data(), shape.columns, 1, GDT_Int32,
                      0, 0, nullptr) != CE_None) {
      return false;  // the source has reported why
    }
    for (int column = 0; column < shape.columns; ++column) {
      const int64_t cell = cells[static_cast<size_t>(column)];
      if (Unheld(cell, request, shape)) {
        tally->AddUnheld();
        continue;
      }
      min = std::min(min, cell);
      max = std::max(max, cell);
      if (cell >= 0) {
        tally->Add(static_cast<uint32_t>(cell));
      } else if (!negative) {
        negative = "the cell " + std::to_string(cell) + " at line " + std::to_string(row) +
                   ", pixel " + std::to_string(column);
      }
    }
    if (!progress.Report(row + 1, shape.rows)) return false;
  }
  // The whole range, for advice that shifts every cell at once.
  if (negative) {
    return Refuse(CPLE_NotSupported, *negative,
                  "an OMBA raster holds no negative cells; shift the cells into 0..65535 first, "
                  "e.g. gdal_translate -ot UInt16 -scale " +
                      std::to_string(min) + " " + std::to_string(max) + " 0 " +
                      std::to_string(max - min));
  }
  return true;
}

// The excluded value, MinValue and MaxValue by the writer's rule, its
// warnings through CPLError; false after its refusal.
bool ChooseExcluded(const writer::CellTally& tally, const writer::ExcludedRequest& request,
                    writer::ExcludedChoice* choice, writer::Header* h) {
  *choice = writer::ChooseExcluded(tally, request);
  if (choice->refusal)
    return Refuse(CPLE_NotSupported, choice->refusal->what, choice->refusal->why);
  for (const writer::ExcludedNote& note : choice->warnings) Warn(note.what, note.why);
  h->excluded_value = choice->excluded_value;
  h->min_value = choice->min_value;
  h->max_value = choice->max_value;
  return true;
}

// --- Staging ------------------------------------------------------------------

std::string OsError() { return VSIStrerror(errno); }

// The commit's file operations through GDAL's virtual file layer: a rename
// within a file system, a copy and a removal between a local folder and one
// that writes only in sequence (an upload, or the download of an earlier
// object set aside).
class VsiStagingFileSystem final : public StagingFileSystem {
 public:
  // A folder is never set aside: the move onto it fails instead.
  bool Exists(const std::string& path) override {
    VSIStatBufL stat;
    return VSIStatL(path.c_str(), &stat) == 0 && !VSI_ISDIR(stat.st_mode);
  }
  Status Move(const std::string& from, const std::string& to) override {
    if (!WritesOnlyInSequence(from) && !WritesOnlyInSequence(to)) {
      if (VSIRename(from.c_str(), to.c_str()) == 0) return Status::Ok();
      const int error = errno;
      return Status::IoError(VSIStrerror(error), error);
    }
    if (std::string why = SendFile(from, to); !why.empty()) return Status::IoError(why, 0);
    VSIUnlink(from.c_str());
    return Status::Ok();
  }
  // An object of a file system that writes only in sequence stays where it
  // is, a copy of it kept in the local folder: a failed upload leaves it.
  Status Keep(const std::string& target, const std::string& aside) override {
    if (!WritesOnlyInSequence(target)) return Move(target, aside);
    if (std::string why = SendFile(target, aside); !why.empty()) return Status::IoError(why, 0);
    return Status::Ok();
  }
  // VSIUnlink fails for a missing file too: asked only then whether it is.
  bool Remove(const std::string& path) override {
    VSIStatBufL stat;
    return VSIUnlink(path.c_str()) == 0 ||
           VSIStatExL(path.c_str(), &stat, VSI_STAT_EXISTS_FLAG) != 0;
  }
  // Another host's processes cannot be asked, nor a remote file system's
  // folder listed cheaply; an in-memory file outlives no process.
  std::vector<std::string> List(const std::string& folder) override {
    if (STARTS_WITH(folder.c_str(), "/vsi")) return {};
    char** entries = VSIReadDir(folder.empty() ? "." : folder.c_str());
    std::vector<std::string> names;
    for (char** e = entries; e != nullptr && *e != nullptr; ++e) names.emplace_back(*e);
    CSLDestroy(entries);
    return names;
  }
};

// The copy's callbacks, told of each staging name (the tool's interrupt list).
class CallbackWatch final : public StagingWatch {
 public:
  explicit CallbackWatch(const CopyOptions& options) : options_(options) {}
  void Starts(const std::string& staged) override {
    if (options_.staging_starts) options_.staging_starts(staged);
  }
  void Ends(const std::string& staged) override {
    if (options_.staging_ends) options_.staging_ends(staged);
  }

 private:
  const CopyOptions& options_;
};

// A file written under a staging name; messages name its target.
struct Staged {
  std::string path;
  std::string target;
};

// Each target under the shared staging name of this host and process, so
// that two copies in one process to different targets never meet (two to
// the same target at once are not supported: they would share the name);
// what is staged is removed unless Commit put it in place. A target on a
// file system that writes only in sequence (an object store) is staged in
// a local folder under its own name and sent at the commit
// (sequential_target.h). Failures name the target, never the staged file.
class Staging {
 public:
  explicit Staging(const CopyOptions& options)
      : watch_(options), set_(std::in_place, &fs_, &watch_) {}
  ~Staging() {
    set_.reset();  // its files first, then the folder they were in
    if (!local_folder_.empty()) VSIRmdirRecursive(local_folder_.c_str());
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  Staged Stage(const std::string& target, StagedFiles::Role role = StagedFiles::Role::kSideFile) {
    if (!WritesOnlyInSequence(target)) return {set_->Stage(target, role), target};
    if (local_folder_.empty()) local_folder_ = NewLocalStagingFolder();
    // With no local folder there is no path to stage at: the file's writer
    // is told by its empty path and writes nothing.
    if (local_folder_.empty()) {
      Refuse(CPLE_FileIO, target,
             "cannot be written: no local folder can be made to stage it in (under CPL_TMPDIR, "
             "else TMPDIR, else /tmp)");
      set_->Add("", target, "", role);
      return {"", target};
    }
    // An earlier object of a target that is sent waits in the local folder.
    const std::string name = CPLGetFilename(target.c_str());
    Staged staged{CPLFormFilename(local_folder_.c_str(), name.c_str(), nullptr), target};
    set_->Add(staged.path, target,
              CPLFormFilename(local_folder_.c_str(), (name + ".earlier").c_str(), nullptr), role);
    return staged;
  }

  // Puts the files in place, the raster last (staged_files.h): a failure
  // leaves the earlier files as they were, local or sent.
  bool Commit() {
    if (const Status s = set_->Commit(); !s.ok()) {
      return Refuse(CPLE_FileIO, set_->failed_target(),
                    "cannot be put in place (" + s.message() + ")");
    }
    return true;
  }

 private:
  VsiStagingFileSystem fs_;
  CallbackWatch watch_;
  std::optional<StagedFiles> set_;
  std::string local_folder_;  // where targets that are sent are staged
};

bool WriteTextFile(const Staged& f, const std::string& text) {
  if (f.path.empty()) return false;  // refused when staged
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
  // Opens `path` into `*output`, or says why GDAL could not create it.
  static Status Open(const std::string& path, std::unique_ptr<writer::RasterOutput>* output) {
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    if (file == nullptr) {
      return Status::CannotOpen("cannot be created (" + OsError() + ")").WithPath(path);
    }
    output->reset(new VsiOutput(file));
    return Status::Ok();
  }
  ~VsiOutput() override {
    if (file_ != nullptr) VSIFCloseL(file_);
  }
  Status Write(std::span<const uint8_t> bytes) override {
    if (VSIFWriteL(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return Failure("write to");
    return Status::Ok();
  }
  Status Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    if (VSIFSeekL(file_, at, SEEK_SET) != 0) return Failure("seek in");
    if (Status s = Write(bytes); !s.ok()) return s;
    if (VSIFSeekL(file_, 0, SEEK_END) != 0) return Failure("seek in");
    return Status::Ok();
  }
  Status Close() override {
    const int result = VSIFCloseL(file_);
    file_ = nullptr;
    return result != 0 ? Failure("close") : Status::Ok();
  }

 private:
  explicit VsiOutput(VSILFILE* file) : file_(file) {}
  static Status Failure(const char* verb) {
    return Status::IoError(std::string("cannot ") + verb + " it (" + OsError() + ")", 0);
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
bool EncodeCells(GDALRasterBand& band, const Shape& shape, const writer::ExcludedChoice& choice,
                 const Staged& file, const CopyOptions& options, writer::Header* header,
                 uint64_t* bytes) {
  if (file.path.empty()) return false;  // refused when staged
  Progress progress(options, 0.5, 1.0);
  // The writer's failures come back as a Status, worded here for CPLError.
  const auto refused = [&file](const Status& s) {
    return Refuse(CPLE_FileIO, file.target, s.message());
  };
  writer::RasterWriter out;
  std::unique_ptr<writer::RasterOutput> output;
  Status s = VsiOutput::Open(file.path, &output);
  if (s.ok()) s = out.Open(std::move(output), *header);
  if (!s.ok()) return refused(s);
  // Read wide, so that a replaced no-data (-32768) is seen as itself.
  std::vector<int32_t> cells(static_cast<size_t>(shape.columns));
  std::vector<uint8_t> narrow(shape.bits() == 8 ? size_t(shape.columns) : 0);
  std::vector<uint16_t> wide(shape.bits() == 16 ? size_t(shape.columns) : 0);
  for (int row = 0; row < shape.rows; ++row) {
    if (band.RasterIO(GF_Read, 0, row, shape.columns, 1, cells.data(), shape.columns, 1, GDT_Int32,
                      0, 0, nullptr) != CE_None) {
      return false;
    }
    for (size_t c = 0; c < cells.size(); ++c) {
      const int64_t cell = choice.Written(cells[c]);
      if (shape.bits() == 8) {
        narrow[c] = static_cast<uint8_t>(cell);
      } else {
        wide[c] = static_cast<uint16_t>(cell);
      }
    }
    s = shape.bits() == 8 ? out.AddRow(std::span<const uint8_t>(narrow))
                          : out.AddRow(std::span<const uint16_t>(wide));
    if (!s.ok()) return refused(s);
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
  if (s = out.Finish(with_index); !s.ok()) return refused(s);
  header->index_record = out.index_record();
  *bytes = out.size();
  return true;
}

// --- Side files ---------------------------------------------------------------

// The entries of a colour table that its colour file cannot say: opaque
// black, which a reader of the colour file takes for no colour, and any
// opacity but full. Only entries of values that cells take count: GeoTIFF
// fills a table's gaps with opaque black, GDAL with transparent black, and
// the no-data entry has no opacity.
struct ColourLoss {
  std::vector<int> black;
  std::vector<int> translucent;
  bool any() const { return !black.empty() || !translucent.empty(); }
};

std::string Listed(const std::vector<int>& values) {
  constexpr size_t kShown = 5;
  std::string text;
  for (size_t i = 0; i < std::min(values.size(), kShown); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  if (values.size() > kShown) text += " and " + std::to_string(values.size() - kShown) + " more";
  return text;
}

void WarnColourLoss(const ColourLoss& loss) {
  const char* exact = "; the .aux.xml keeps the table exactly for GDAL";
  if (!loss.black.empty()) {
    Warn("the colour table's opaque black (entries " + Listed(loss.black) + ")",
         std::string("a colour file reads 0 0 0 as no colour, so a host reading it sees no "
                     "colour there") +
             exact);
  }
  if (!loss.translucent.empty()) {
    Warn("the colour table's transparency (entries " + Listed(loss.translucent) + ")",
         std::string("a colour file holds red, green and blue only, so a host reading it sees "
                     "those entries opaque") +
             exact);
  }
}

// The colour file: every entry of the table, ascending (the reader keeps
// the lowest 12000), whatever values the raster holds, so that rasters
// written from one source (tiles of it) get one colour file, and one colour
// table when they are read. Entries GDAL leaves transparent black, as it
// fills the gaps of a table, are black here, which a reader takes for no
// colour. Empty when the table has no entries.
std::string ColourFileText(const GDALColorTable& table, const writer::CellTally& tally,
                           const writer::ExcludedChoice& choice, int* entries, ColourLoss* loss) {
  int count = table.GetColorEntryCount();
  if (count > kMostColourEntries) {
    Warn("the colour table", std::to_string(count) +
                                 " entries, and a colour file's reader keeps the first " +
                                 std::to_string(kMostColourEntries));
    count = kMostColourEntries;
  }
  std::string text;
  for (int v = 0; v < count; ++v) {
    GDALColorEntry rgb;
    table.GetColorEntryAsRGB(v, &rgb);
    const bool black = rgb.c1 == 0 && rgb.c2 == 0 && rgb.c3 == 0;
    const bool taken = tally.Takes(uint32_t(v)) && choice.Written(v) == v;
    if (taken && uint32_t(v) != choice.excluded_value) {
      if (rgb.c4 != 255) {
        loss->translucent.push_back(v);
      } else if (black) {
        loss->black.push_back(v);
      }
    }
    text += writer::ColourFileLine(uint32_t(v), uint8_t(rgb.c1), uint8_t(rgb.c2), uint8_t(rgb.c3));
  }
  WarnColourLoss(*loss);
  *entries = count;
  return text;
}

std::string Wkt(const OGRSpatialReference& srs, const char* format) {
  const char* const options[] = {format, nullptr};
  char* wkt = nullptr;
  std::string text;
  if (srs.exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr) text = wkt;
  CPLFree(wkt);
  return text;
}

// The spatial reference in the files beside the raster: the ".prj" in ESRI
// WKT, the form GDAL's EHdr driver writes and hosts read; and, where that
// form loses anything (read back as the driver reads a ".prj", the SRS is
// not the same in WKT2: a name, an EPSG code, a parameter such as +sweep),
// the source's own in WKT2 for the ".aux.xml", which the driver reads first.
struct SpatialTexts {
  std::string projection;  // the ".prj"; empty: none
  std::string exact;       // WKT2 for the ".aux.xml"; empty: the ".prj" says it all
  std::string mapping;     // the data axes' order, as the ".aux.xml" says it
};

SpatialTexts SpatialReferenceTexts(GDALDataset& source) {
  SpatialTexts texts;
  const OGRSpatialReference* srs = source.GetSpatialRef();
  if (srs == nullptr || srs->IsEmpty()) return texts;
  std::unique_ptr<OGRSpatialReference> esri(srs->Clone());
  if (esri->morphToESRI() == OGRERR_NONE) {
    const std::string wkt = Wkt(*esri, "FORMAT=WKT1_ESRI");
    if (!wkt.empty()) texts.projection = wkt + "\n";
  }
  const std::string wkt2 = Wkt(*srs, "FORMAT=WKT2_2019");
  OGRSpatialReference back;
  char** lines = CSLTokenizeString2(texts.projection.c_str(), "\n", 0);
  const bool same = !texts.projection.empty() && back.importFromESRI(lines) == OGRERR_NONE &&
                    Wkt(back, "FORMAT=WKT2_2019") == wkt2;
  CSLDestroy(lines);
  if (!same) texts.exact = wkt2;
  for (const int axis : srs->GetDataAxisToSRSAxisMapping()) {
    if (!texts.mapping.empty()) texts.mapping += ',';
    texts.mapping += std::to_string(axis);
  }
  if (texts.projection.empty() && texts.exact.empty()) {
    Warn("the spatial reference", "neither ESRI WKT nor WKT2 can hold it, so the raster has none");
  } else if (texts.projection.empty()) {
    Warn("the spatial reference",
         "it cannot be written as ESRI WKT, so no .prj is written; the .aux.xml keeps it for "
         "GDAL");
  }
  return texts;
}

// The ".aux.xml" that GDAL's PAM reads: the exact spatial reference and
// colour table where the other files lose them; empty when neither does.
std::string PamText(const SpatialTexts& srs, const GDALColorTable* table, int entries) {
  if (srs.exact.empty() && table == nullptr) return "";
  CPLXMLNode* root = CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset");
  if (!srs.exact.empty()) {
    CPLXMLNode* node = CPLCreateXMLElementAndValue(root, "SRS", srs.exact.c_str());
    if (!srs.mapping.empty()) {
      CPLAddXMLAttributeAndValue(node, "dataAxisToSRSAxisMapping", srs.mapping.c_str());
    }
  }
  if (table != nullptr) {
    CPLXMLNode* band = CPLCreateXMLNode(root, CXT_Element, "PAMRasterBand");
    CPLAddXMLAttributeAndValue(band, "band", "1");
    CPLCreateXMLElementAndValue(band, "ColorInterp", "Palette");
    CPLXMLNode* colours = CPLCreateXMLNode(band, CXT_Element, "ColorTable");
    for (int v = 0; v < entries; ++v) {
      const GDALColorEntry* e = table->GetColorEntry(v);
      CPLXMLNode* entry = CPLCreateXMLNode(colours, CXT_Element, "Entry");
      for (const auto& [name, value] :
           {std::pair{"c1", e->c1}, {"c2", e->c2}, {"c3", e->c3}, {"c4", e->c4}}) {
        CPLAddXMLAttributeAndValue(entry, name, std::to_string(value).c_str());
      }
    }
  }
  char* text = CPLSerializeXMLTree(root);
  CPLDestroyXMLNode(root);
  std::string pam = text ? text : "";
  CPLFree(text);
  return pam;
}

// A side file of an earlier raster under the target's name would be read as
// this one's.
void RemoveStale(const std::string& path) {
  VSIStatBufL stat;
  if (VSIStatL(path.c_str(), &stat) == 0) VSIUnlink(path.c_str());
}

}  // namespace

bool CheckShape(int bands, GDALDataType type, int columns, int rows, GDALRasterBand* band) {
  if (bands != 1) {
    return Refuse(CPLE_NotSupported, std::to_string(bands) + " bands",
                  "an OMBA raster holds exactly one band; choose one, e.g. gdal_translate -b 1");
  }
  if (type != GDT_Byte && type != GDT_UInt16 && type != GDT_Int16) {
    return Refuse(CPLE_NotSupported, std::string("data type ") + GDALGetDataTypeName(type),
                  "an OMBA raster holds unsigned cells of 8 or 16 bits (Byte, UInt16, or Int16 "
                  "without negative cells); " +
                      ConvertAdvice(band));
  }
  for (const auto& [count, what] : {std::pair{rows, "rows"}, {columns, "columns"}}) {
    if (count > kMostCells) {
      return Refuse(CPLE_NotSupported, std::to_string(count) + " " + what,
                    std::string("an OMBA raster numbers its ") + what +
                        " with 16-bit integers from 1, so it holds at most 32767; cut it into "
                        "tiles first, e.g. gdal_translate -srcwin 0 0 " +
                        std::to_string(std::min(columns, kMostCells)) + " " +
                        std::to_string(std::min(rows, kMostCells)));
    }
  }
  return true;
}

std::string StagingPathFor(const std::string& target) {
  return StagingName(target, HostName(), CurrentProcessId());
}

void RemoveStaleStaging(const std::string& target) {
  VsiStagingFileSystem fs;
  StagedFiles::RemoveStale(&fs, target);
}

// A target on a file system of folders is refused, naming it, when its
// folder is missing or a file, before a cell is read: otherwise the first
// side file staged would be the one the failure names. GDAL's network and
// in-memory file systems make their folders as they write.
bool RefuseMissingFolder(const std::string& target) {
  if (STARTS_WITH(target.c_str(), "/vsi")) return true;
  const std::string folder = CPLGetPath(target.c_str());
  VSIStatBufL stat;
  if (VSIStatL(folder.empty() ? "." : folder.c_str(), &stat) == 0 && VSI_ISDIR(stat.st_mode)) {
    return true;
  }
  return Refuse(CPLE_OpenFailed, target, "there is no folder " + folder + " to write it in");
}

bool CopyToRaster(GDALDataset& source, const CopyTarget& target, const CopyOptions& options,
                  CopySummary* summary) {
  Shape shape;
  Edges edges;
  writer::ExcludedRequest request;
  if (!RefuseMissingFolder(target.raster) || !ReadShape(source, &shape) ||
      !ReadEdges(source, shape, &edges)) {
    return false;
  }
  GDALRasterBand& band = *source.GetRasterBand(1);
  const std::string pam_file = target.raster + ".aux.xml";
  if (!ReadNoData(band, shape, options, &request) ||
      !RefuseSourceFiles(source,
                         {&target.raster, &target.colours, &target.projection, &pam_file})) {
    return false;
  }
  writer::CellTally tally(shape.bits());
  writer::ExcludedChoice choice;
  writer::Header header = writer::GridHeader(shape.rows, shape.columns, shape.bits());
  if (!ScanCells(band, shape, request, options, &tally) ||
      !ChooseExcluded(tally, request, &choice, &header)) {
    return false;
  }
  header.left_edge = edges.left;
  header.top_edge = edges.top;
  header.right_edge = edges.right;
  header.bottom_edge = edges.bottom;
  writer::StampCreation(header, std::chrono::system_clock::now());

  Staging staging(options);
  int colour_entries = 0;
  ColourLoss loss;
  const GDALColorTable* table = band.GetColorTable();
  const std::string colours =
      table ? ColourFileText(*table, tally, choice, &colour_entries, &loss) : "";
  const SpatialTexts srs = SpatialReferenceTexts(source);
  const std::string pam = PamText(srs, loss.any() ? table : nullptr, colour_entries);
  // Side files first, the raster last: see Commit.
  const std::pair<const std::string*, const std::string*> side_files[] = {
      {&target.projection, &srs.projection}, {&target.colours, &colours}, {&pam_file, &pam}};
  for (const auto& [name, text] : side_files) {
    if (!text->empty() && !WriteTextFile(staging.Stage(*name), *text)) return false;
  }
  uint64_t bytes = 0;
  if (!EncodeCells(band, shape, choice, staging.Stage(target.raster, StagedFiles::Role::kRaster),
                   options, &header, &bytes) ||
      !staging.Commit()) {
    return false;
  }
  for (const auto& [name, text] : side_files) {
    if (text->empty()) RemoveStale(*name);
  }

  if (summary != nullptr) {
    *summary = {header,
                shape.rows,
                shape.columns,
                bytes,
                colour_entries,
                !srs.projection.empty(),
                edges.georeferenced,
                !pam.empty(),
                choice.rewritten};
  }
  return true;
}

}  // namespace omba::gdal
