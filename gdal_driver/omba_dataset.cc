// Opening: Identify looks at the name and the 128 header bytes GDAL already
// read; Open hands the file to a RasterReader through VSI, takes the size,
// cell width, grid, statistics and excluded value from its header, and the
// colour table and spatial reference from the files beside the raster.
// Reading: IReadBlock decodes one row; IRasterIO serves nearest-neighbour
// windows through the row sampler and leaves every other request to GDAL.
// A raster on the network (remote_raster.h) opens with its row index and
// side files fetched at once, and reads fetch their rows' byte ranges first.
#include "omba_dataset.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "extract/colour_table.h"
#include "extract/row_loop.h"
#include "extract/row_sampler.h"
#include "format/colour_grammar.h"
#include "format/file_names.h"
#include "format/raster_header.h"
#include "format/row_codec.h"
#include "nearest_cells.h"
#include "port/memory_file.h"
#include "port/threads.h"
#include "reader/colour_file.h"
#include "vsi_file.h"

namespace omba::gdal {
namespace {

// The worker threads a read may start: none when GDAL_NUM_THREADS asks for
// one thread (or fewer), as many as it names or every CPU (ALL_CPUS), and by
// default a few when the machine has the cores.
int WorkerThreadsOption() {
  const char* option = CPLGetConfigOption("GDAL_NUM_THREADS", nullptr);
  if (option == nullptr) return omba::DefaultWorkerThreads();
  const int threads = EQUAL(option, "ALL_CPUS") ? CPLGetNumCPUs() : atoi(option);
  return threads > 1 ? threads : 0;
}

// The file holds 16-bit cells low byte first.
void ToNativeOrder(void* cells, int count) {
#if !CPL_IS_LSB
  GDALSwapWords(cells, 2, count, 2);
#else
  (void)cells;
  (void)count;
#endif
}

// The colour table that GDAL's EHdr driver builds from the ".clr" that an
// extraction of the whole raster writes: the excluded value when it lies
// outside MinValue..MaxValue (and fits the cells), whatever its colour; the
// values from MinValue to MaxValue whose colour is not black. Each listed
// value is opaque, every other index transparent black. No table at all when
// the colour file holds no entry, since no ".clr" is written then.
std::unique_ptr<GDALColorTable> ColourTableFor(const std::vector<omba::ColourEntry>& entries,
                                               const omba::RasterHeader& h) {
  if (entries.empty()) return nullptr;
  auto table = std::make_unique<GDALColorTable>();
  const std::vector<omba::TableColour> colours = omba::ColourTableOf(entries, h);
  for (size_t v = 0; v < colours.size(); ++v) {
    const omba::TableColour& c = colours[v];
    const GDALColorEntry entry = {c.red, c.green, c.blue, c.alpha};
    table->SetColorEntry(static_cast<int>(v), &entry);
  }
  return table;
}

// A side file read whole over the network, to be parsed as if from its
// own name: the core's Env over bytes already fetched.
class FetchedText final : public omba::Env {
 public:
  FetchedText(std::string path, std::string text)
      : path_(std::move(path)), text_(std::move(text)) {}
  omba::Status NewRandomAccessFile(const std::string& path, omba::OpenMode /*mode*/,
                                   std::unique_ptr<omba::RandomAccessFile>* file) override {
    if (path != path_) return omba::Status::CannotOpen("cannot open " + path);
    *file = std::make_unique<omba::MemoryFile>(
        std::span(reinterpret_cast<const uint8_t*>(text_.data()), text_.size()));
    return omba::Status::Ok();
  }
  omba::Status NewWritableFile(const std::string& path, omba::OpenMode /*mode*/,
                               std::unique_ptr<omba::WritableFile>* /*file*/) override {
    return omba::Status::Invalid("the driver writes no file through its reader: " + path);
  }
  bool FullPath(const std::string& name, std::string* full) override {
    *full = name;
    return true;
  }

 private:
  const std::string path_;
  const std::string text_;
};

}  // namespace

OMBADataset::OMBADataset() { srs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER); }

OMBADataset::~OMBADataset() {
  FlushCache(true);
  reader_.Close();
}

int OMBADataset::Identify(GDALOpenInfo* info) {
  if (!EQUAL(CPLGetExtension(info->pszFilename), "OMB")) return FALSE;
  if (info->pabyHeader == nullptr || info->nHeaderBytes < omba::kHeaderSize) return FALSE;
  uint8_t bytes[omba::kHeaderSize];
  std::memcpy(bytes, info->pabyHeader, sizeof bytes);
  // The file's size is the reader's to check, in Open.
  return omba::WhyNotServed(omba::DecodeRasterHeader(bytes), 0) == nullptr;
}

GDALDataset* OMBADataset::Open(GDALOpenInfo* info) {
  if (!Identify(info)) return nullptr;
  if (info->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: the OMBA driver opens rasters read-only; write a new one with CreateCopy",
             info->pszFilename);
    return nullptr;
  }
  auto dataset = std::make_unique<OMBADataset>();
  VSILFILE* fp = std::exchange(info->fpL, nullptr);
  const bool remote = IsRemote(info->pszFilename);
  std::span<const uint8_t> start;
  if (remote) start = {info->pabyHeader, static_cast<size_t>(info->nHeaderBytes)};
  omba::Status s = dataset->OpenReader(info->pszFilename, fp, start);
  if (s.ok() && remote) s = dataset->ReadRemoteSideFiles(info->GetSiblingFiles());
  if (!s.ok()) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s", s.message().c_str());
    return nullptr;
  }
  const omba::RasterHeader& h = dataset->reader_.header();
  dataset->nRasterXSize = dataset->reader_.columns();
  dataset->nRasterYSize = dataset->reader_.rows();
  dataset->SetBand(1, new OMBARasterBand(dataset.get(), dataset->reader_.sixteen_bit()));
  dataset->transform_[0] = h.LeftEdge;
  dataset->transform_[1] = (h.RightEdge - h.LeftEdge) / dataset->nRasterXSize;
  dataset->transform_[3] = h.TopEdge;
  dataset->transform_[5] = -(h.TopEdge - h.BottomEdge) / dataset->nRasterYSize;
  if (!remote) dataset->ReadSideFiles();

  dataset->SetDescription(info->pszFilename);
  dataset->TryLoadXML(info->GetSiblingFiles());
  dataset->oOvManager.Initialize(dataset.get(), info->pszFilename, info->GetSiblingFiles());
  return dataset.release();
}

omba::Status OMBADataset::OpenReader(const std::string& path, VSILFILE* fp,
                                     std::span<const uint8_t> start) {
  path_ = path;
  remote_.reset();
  std::unique_ptr<omba::RandomAccessFile> file;
  // A file of the file system is read with the platform's positioned reads:
  // a VSI handle seeks and then reads through a buffer, two system calls
  // and a copy for every row of a view.
  if (IsRemote(path)) {
    if (fp == nullptr) fp = VSIFOpenL(path.c_str(), "rb");
    if (fp == nullptr) return omba::Status::CannotOpen("cannot open " + path);
    auto remote = std::make_unique<RemoteFile>(fp, path, start);
    remote_ = std::make_unique<RemoteRaster>(reader_, *remote);
    file = std::move(remote);
  } else if (!STARTS_WITH(path.c_str(), "/vsi") &&
             omba::Env::Default()
                 ->NewRandomAccessFile(path, omba::OpenMode::kReadRaster, &file)
                 .ok()) {
    if (fp != nullptr) VSIFCloseL(fp);
  } else if (fp != nullptr) {
    file = WrapVsiFile(fp, path);
  } else {
    omba::Status s = OpenVsiFile(path, &file);
    if (!s.ok()) return s;
  }
  omba::Status s = reader_.Open(std::move(file), path);
  // A reader that did not open keeps no file: nor does the network side.
  if (!s.ok()) remote_.reset();
  return s;
}

void OMBADataset::ReadSideFiles() {
  const std::string colour_file = FirstExisting(SideFileNames(path_, ".clr"));
  if (!colour_file.empty()) {
    VsiEnv env;
    ReadColours(env, colour_file);
  }
  const std::string projection = FirstExisting(SideFileNames(path_, ".prj"));
  if (!projection.empty()) {
    char** lines = CSLLoad(projection.c_str());
    ReadProjection(projection, lines);
    CSLDestroy(lines);
  }
}

omba::Status OMBADataset::ReadRemoteSideFiles(char** siblings) {
  RemoteSideFiles found;
  omba::Status s = remote_->ReadSideFiles(siblings, &found);
  if (!s.ok()) return s;
  if (found.colour_file) {
    FetchedText env(found.colour_file->name, found.colour_file->text);
    ReadColours(env, found.colour_file->name);
  }
  if (found.projection) {
    char** lines = CSLTokenizeString2(found.projection->text.c_str(), "\r\n", 0);
    ReadProjection(found.projection->name, lines);
    CSLDestroy(lines);
  }
  if (!found.indexed) {
    CPLError(CE_Warning, CPLE_AppDefined,
             "%s has no row index: a view of it over the network reads every row before the "
             "ones it shows",
             path_.c_str());
  }
  return omba::Status::Ok();
}

void OMBADataset::ReadColours(omba::Env& env, const std::string& colour_file) {
  // Listed even when unreadable: it belongs to the raster all the same.
  side_files_.push_back(colour_file);
  std::vector<omba::ColourEntry> entries;
  const omba::Status s = omba::ReadColourFile(env, colour_file, &entries);
  if (s.ok()) {
    colours_ = ColourTableFor(entries, reader_.header());
  } else {
    CPLError(CE_Warning, CPLE_AppDefined, "%s; the raster is shown without colours",
             s.message().c_str());
  }
}

void OMBADataset::ReadProjection(const std::string& projection, char** lines) {
  side_files_.push_back(projection);
  if (lines == nullptr || srs_.importFromESRI(lines) != OGRERR_NONE) {
    srs_.Clear();
    CPLError(CE_Warning, CPLE_AppDefined,
             "%s holds no spatial reference GDAL can read; the raster has none",
             projection.c_str());
  }
}

CPLErr OMBADataset::GetGeoTransform(double* transform) {
  // A geotransform the user set, kept in the .aux.xml, comes first.
  if (GDALPamDataset::GetGeoTransform(transform) == CE_None) return CE_None;
  std::copy(std::begin(transform_), std::end(transform_), transform);
  return CE_None;
}

const OGRSpatialReference* OMBADataset::GetSpatialRef() const {
  if (const OGRSpatialReference* pam = GDALPamDataset::GetSpatialRef()) return pam;
  return srs_.IsEmpty() ? nullptr : &srs_;
}

char** OMBADataset::GetFileList() {
  char** files = GDALPamDataset::GetFileList();
  for (const std::string& side_file : side_files_) {
    if (CSLFindString(files, side_file.c_str()) < 0) {
      files = CSLAddString(files, side_file.c_str());
    }
  }
  return files;
}

CPLErr OMBADataset::IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data,
                              int buf_width, int buf_height, GDALDataType buf_type, int band_count,
                              int* band_map, GSpacing pixel_space, GSpacing line_space,
                              GSpacing band_space, GDALRasterIOExtraArg* extra) {
  // The one band: its own IRasterIO, which picks the sampled decoding.
  if (band_count == 1 && band_map[0] == 1) {
    return static_cast<OMBARasterBand*>(GetRasterBand(1))
        ->IRasterIO(rw, x, y, width, height, data, buf_width, buf_height, buf_type, pixel_space,
                    line_space, extra);
  }
  return GDALPamDataset::IRasterIO(rw, x, y, width, height, data, buf_width, buf_height, buf_type,
                                   band_count, band_map, pixel_space, line_space, band_space,
                                   extra);
}

CPLErr OMBADataset::ReadRow(int row, void* cells) {
  omba::Status s = remote_ != nullptr ? remote_->FetchRun(row, nRasterYSize) : omba::Status::Ok();
  if (!s.ok()) return Fail(s);
  s = reader_.SeekRow(reader_.header().FirstRow + row);
  if (s.ok()) {
    omba::RangeSink sink(0, nRasterXSize, reader_.sixteen_bit(), static_cast<uint8_t*>(cells));
    s = reader_.ReadNextRow(sink);
  }
  if (!s.ok()) return Fail(s);
  if (reader_.sixteen_bit()) ToNativeOrder(cells, nRasterXSize);
  return CE_None;
}

CPLErr OMBADataset::Fail(const omba::Status& failure) {
  CPLError(CE_Failure, CPLE_FileIO, "%s", failure.message().c_str());
  // A fresh reader starts from the header again; if even that fails, the
  // next read reports the raster as not open.
  reader_.Close();
  const omba::Status reopened = OpenReader(path_, nullptr);
  if (!reopened.ok()) CPLDebug("OMBA", "%s", reopened.message().c_str());
  return CE_Failure;
}

OMBARasterBand::OMBARasterBand(OMBADataset* dataset, bool sixteen_bit) {
  poDS = dataset;
  nBand = 1;
  eDataType = sixteen_bit ? GDT_UInt16 : GDT_Byte;
  nBlockXSize = dataset->GetRasterXSize();
  nBlockYSize = 1;
}

double OMBARasterBand::GetNoDataValue(int* success) {
  int pam = FALSE;
  const double value = GDALPamRasterBand::GetNoDataValue(&pam);
  if (pam) {
    if (success != nullptr) *success = TRUE;
    return value;
  }
  // As the tool's ".hdr" says: the excluded value is no-data when it lies
  // outside the values the raster holds; inside, it is a value like others.
  const omba::RasterHeader& h = omba()->reader_.header();
  const bool outside = omba::ExcludedIsNoData(h);
  if (success != nullptr) *success = outside;
  return outside ? h.ExcludedValue : value;
}

bool OMBARasterBand::HasStatistics() const {
  const omba::RasterHeader& h = omba()->reader_.header();
  return h.MaxValue >= h.MinValue;
}

double OMBARasterBand::GetMinimum(int* success) {
  if (!HasStatistics()) return GDALPamRasterBand::GetMinimum(success);
  if (success != nullptr) *success = TRUE;
  return omba()->reader_.header().MinValue;
}

double OMBARasterBand::GetMaximum(int* success) {
  if (!HasStatistics()) return GDALPamRasterBand::GetMaximum(success);
  if (success != nullptr) *success = TRUE;
  return omba()->reader_.header().MaxValue;
}

GDALColorInterp OMBARasterBand::GetColorInterpretation() {
  return GetColorTable() != nullptr ? GCI_PaletteIndex : GCI_GrayIndex;
}

// The table in the .aux.xml comes first: the copy keeps one there exactly
// where the colour file cannot (opacity, an opaque black).
GDALColorTable* OMBARasterBand::GetColorTable() {
  if (GDALColorTable* pam = GDALPamRasterBand::GetColorTable()) return pam;
  return omba()->colours_.get();
}

CPLErr OMBARasterBand::IReadBlock(int /*block_x*/, int block_y, void* image) {
  return omba()->ReadRow(block_y, image);
}

CPLErr OMBARasterBand::IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data,
                                 int buf_width, int buf_height, GDALDataType buf_type,
                                 GSpacing pixel_space, GSpacing line_space,
                                 GDALRasterIOExtraArg* extra) {
  const bool same_size = width == buf_width && height == buf_height;
  const bool integer_window =
      !extra->bFloatingPointWindowValidity || (x == extra->dfXOff && y == extra->dfYOff &&
                                               width == extra->dfXSize && height == extra->dfYSize);
  // GDAL copies a 1:1 integer window whatever the resampling asked for.
  const bool nearest =
      extra->eResampleAlg == GRIORA_NearestNeighbour || (same_size && integer_window);
  // A reduction with overviews present is GDAL's to route to one of them.
  const bool overviews = (buf_width < width || buf_height < height) && GetOverviewCount() > 0;
  if (rw != GF_Read || !nearest || overviews || buf_width < 1 || buf_height < 1) {
    return GDALPamRasterBand::IRasterIO(rw, x, y, width, height, data, buf_width, buf_height,
                                        buf_type, pixel_space, line_space, extra);
  }
  try {
    return ReadSampled(x, y, width, height, data, buf_width, buf_height, buf_type, pixel_space,
                       line_space, extra);
  } catch (const std::bad_alloc&) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: no memory for a read of %d x %d cells",
             omba()->path_.c_str(), buf_width, buf_height);
    return CE_Failure;
  }
}

namespace {

// The lines of a read into GDAL's buffer: in place when they are the band's
// own cells packed (GDAL's buffer has no slack after a line), otherwise
// converted from the file's cells with GDALCopyWords. GDAL's progress is
// told after each line, and may end the read.
class BufferLines final : public omba::RowTaker {
 public:
  BufferLines(GByte* buffer, int width, int height, GDALDataType band_type, GDALDataType buf_type,
              GSpacing pixel_space, GSpacing line_space, bool direct,
              const GDALRasterIOExtraArg* extra)
      : buffer_(buffer),
        width_(width),
        height_(height),
        band_type_(band_type),
        buf_type_(buf_type),
        pixel_space_(pixel_space),
        line_space_(line_space),
        cell_(band_type == GDT_UInt16 ? 2 : 1),
        direct_(direct),
        extra_(extra),
        native_(!CPL_IS_LSB && cell_ == 2 ? static_cast<size_t>(width) * cell_ : 0) {}

  omba::Taker kind() const override { return omba::Taker::kCopies; }
  uint8_t* Destination(int32_t line) override { return direct_ ? Line(line) : nullptr; }
  bool has_slack() const override { return false; }

  omba::Status Take(int32_t line, const uint8_t* cells) override {
    GByte* const out = Line(line);
    if (direct_) {
      if (cells != out) std::memcpy(out, cells, static_cast<size_t>(width_) * cell_);
    } else {
      if (!native_.empty()) {
        std::memcpy(native_.data(), cells, native_.size());
        ToNativeOrder(native_.data(), width_);
        cells = native_.data();
      }
      GDALCopyWords64(cells, band_type_, cell_, out, buf_type_, static_cast<int>(pixel_space_),
                      width_);
    }
    if (extra_->pfnProgress != nullptr &&
        !extra_->pfnProgress(1.0 * (line + 1) / height_, "", extra_->pProgressData)) {
      interrupted_ = true;
      return omba::Status::Invalid("interrupted");
    }
    return omba::Status::Ok();
  }
  bool interrupted() const { return interrupted_; }

 private:
  GByte* Line(int32_t line) const { return buffer_ + static_cast<GPtrDiff_t>(line) * line_space_; }

  GByte* const buffer_;
  const int width_, height_;
  const GDALDataType band_type_, buf_type_;
  const GSpacing pixel_space_, line_space_;
  const int cell_;
  const bool direct_;
  const GDALRasterIOExtraArg* const extra_;
  std::vector<uint8_t> native_;  // a 16-bit line in native order, where that is not the file's
  bool interrupted_ = false;
};

}  // namespace

CPLErr OMBARasterBand::ReadSampled(int x, int y, int width, int height, void* data, int buf_width,
                                   int buf_height, GDALDataType buf_type, GSpacing pixel_space,
                                   GSpacing line_space, const GDALRasterIOExtraArg* extra) {
  OMBADataset& ds = *omba();
  omba::RasterReader& reader = ds.reader_;
  const int cell = reader.sixteen_bit() ? 2 : 1;
  SourceWindow window{x, y, width, height};
  if (extra->bFloatingPointWindowValidity) {
    window.floating = true;
    window.fx = extra->dfXOff;
    window.fy = extra->dfYOff;
    window.fwidth = extra->dfXSize;
    window.fheight = extra->dfYSize;
  }
  omba::RowRequest request{NearestColumns(window, buf_width, nRasterXSize, cell),
                           NearestRows(window, buf_height, nRasterYSize)};
  for (int32_t& row : request.lines) row += reader.header().FirstRow;

  // Consecutive columns in the band's own type and packed go straight to
  // the buffer; anything else through GDALCopyWords.
  const bool direct = omba::AreConsecutive(request.columns) && CPL_IS_LSB &&
                      buf_type == eDataType && pixel_space == cell;
  BufferLines lines(static_cast<GByte*>(data), buf_width, buf_height, eDataType, buf_type,
                    pixel_space, line_space, direct, extra);
  // Over the network the rows' byte ranges are fetched first, a batch at a
  // time; a raster without a row index is read in sequence.
  omba::Status s = ds.remote_ != nullptr ? ds.remote_->LoadRowIndex() : omba::Status::Ok();
  if (!s.ok()) return ds.Fail(s);
  std::optional<RemoteRows> remote;
  if (ds.remote_ != nullptr && reader.has_row_index()) {
    remote.emplace(ds.remote_->file(), *reader.row_index(), reader.header().FirstRow,
                   RowByteCache::Shared());
  }
  uint64_t others = 0;
  s = omba::ReadRows(reader, request, lines,
                     {.most_threads = WorkerThreadsOption(), .bytes = remote ? &*remote : nullptr},
                     &others);
  ds.worker_decodes_ += others;
  if (lines.interrupted()) {
    CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated");
    return CE_Failure;
  }
  if (!s.ok()) return ds.Fail(s);
  return CE_None;
}

}  // namespace omba::gdal
