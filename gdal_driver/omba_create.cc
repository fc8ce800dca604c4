// The dataset Create returns: its cells in a raw staging file (native order,
// row after row, rows never written read as zeros), and what the copy reads
// besides them (geotransform, spatial reference, no-data, colour table) kept
// in memory until the close encodes it all.
#include "omba_create.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "omba_copy.h"
#include "omba_create_copy.h"

namespace omba::gdal {
namespace {

// Owns the staging file from Create to the close. GDAL's block cache passes rows to WriteRow in
// whatever order it flushes them, and the destructor then hands this same dataset to the copy as
// its source, so the getters here and on the band must keep working until that copy ends.
class CreatedDataset final : public GDALDataset {
 public:
  CreatedDataset(CopyTarget target, CopyOptions options, std::string cells_path, VSILFILE* cells,
                 int columns, int rows, GDALDataType type);
  ~CreatedDataset() override;

  CPLErr GetGeoTransform(double* transform) override;
  CPLErr SetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;
  CPLErr SetSpatialRef(const OGRSpatialReference* srs) override;
  // None until the close writes them: the copy must not take the files of an
  // earlier raster of that name for this one's.
  char** GetFileList() override { return nullptr; }

  CPLErr ReadRow(int row, void* cells);
  CPLErr WriteRow(int row, const void* cells);

 private:
  // Widened before the multiplication, so large rasters do not overflow: row 50000 of 100000-byte
  // rows starts at 5000000000, beyond 32 bits.
  vsi_l_offset RowOffset(int row) const { return vsi_l_offset(row) * row_bytes_; }

  const CopyTarget target_;
  const CopyOptions options_;
  const std::string cells_path_;
  VSILFILE* const cells_;
  const size_t row_bytes_;
  // Empty until SetGeoTransform, so that a raster without one can be told from a raster given the
  // identity.
  std::optional<std::vector<double>> transform_;
  OGRSpatialReference srs_;
  bool failed_ = false;  // a row could not be staged: the close writes nothing
};

// A block is one whole row, so the block's y index is the row number and its x index can be
// ignored.
class CreatedBand final : public GDALRasterBand {
 public:
  CreatedBand(CreatedDataset* dataset, GDALDataType type) {
    poDS = dataset;
    nBand = 1;
    eDataType = type;
    nBlockXSize = dataset->GetRasterXSize();
    nBlockYSize = 1;
  }

  // The 0 returned when no value is set means nothing by itself; only `success` tells it from a
  // no-data value of 0.
  double GetNoDataValue(int* success = nullptr) override {
    if (success != nullptr) *success = nodata_.has_value();
    return nodata_.value_or(0);
  }
  CPLErr SetNoDataValue(double value) override {
    nodata_ = value;
    return CE_None;
  }
  CPLErr DeleteNoDataValue() override {
    nodata_.reset();
    return CE_None;
  }
  GDALColorTable* GetColorTable() override { return colours_.get(); }
  CPLErr SetColorTable(GDALColorTable* table) override {
    // The band keeps a clone, so the caller still owns its table; a null table removes the one
    // held.
    colours_.reset(table ? table->Clone() : nullptr);
    return CE_None;
  }
  GDALColorInterp GetColorInterpretation() override {
    return colours_ ? GCI_PaletteIndex : GCI_GrayIndex;
  }

 protected:
  CPLErr IReadBlock(int, int row, void* cells) override { return created()->ReadRow(row, cells); }
  CPLErr IWriteBlock(int, int row, void* cells) override { return created()->WriteRow(row, cells); }

 private:
  // The cast holds because the constructor takes nothing but a CreatedDataset.
  CreatedDataset* created() const { return static_cast<CreatedDataset*>(poDS); }

  std::optional<double> nodata_;
  std::unique_ptr<GDALColorTable> colours_;
};

CreatedDataset::CreatedDataset(CopyTarget target, CopyOptions options, std::string cells_path,
                               VSILFILE* cells, int columns, int rows, GDALDataType type)
    : target_(std::move(target)),
      options_(std::move(options)),
      cells_path_(std::move(cells_path)),
      cells_(cells),
      row_bytes_(size_t(columns) * size_t(GDALGetDataTypeSizeBytes(type))) {
  nRasterXSize = columns;
  nRasterYSize = rows;
  eAccess = GA_Update;
  // Keeps x before y, as in the geotransform, even where the authority defines latitude first.
  srs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  SetDescription(target_.raster.c_str());
  // Comes after the raster size is set, because the band takes its block width from it. SetBand
  // takes ownership of the band.
  SetBand(1, new CreatedBand(this, type));
}

CreatedDataset::~CreatedDataset() {
  // Must come before the test of failed_: rows still in the block cache are written only now, and
  // one of them may be the row that fails.
  FlushCache(true);
  if (failed_) {
    CPLError(CE_Failure, CPLE_FileIO, "%s : not written, for a write of its cells failed",
             target_.raster.c_str());
  } else {
    // Its refusals and failures are reported through CPLError; either way
    // nothing of the target is left but a whole raster.
    CopyToRaster(*this, target_, options_, nullptr);
  }
  // The copy reads cells back through this handle, so it is closed only afterwards, and before the
  // unlink because some platforms will not delete an open file.
  VSIFCloseL(cells_);
  VSIUnlink(cells_path_.c_str());
}

CPLErr CreatedDataset::GetGeoTransform(double* transform) {
  if (!transform_) return GDALDataset::GetGeoTransform(transform);
  std::copy(transform_->begin(), transform_->end(), transform);
  return CE_None;
}

CPLErr CreatedDataset::SetGeoTransform(double* transform) {
  transform_.emplace(transform, transform + 6);
  return CE_None;
}

const OGRSpatialReference* CreatedDataset::GetSpatialRef() const {
  // GDAL callers expect nullptr, not an empty object, where there is no spatial reference.
  return srs_.IsEmpty() ? nullptr : &srs_;
}

CPLErr CreatedDataset::SetSpatialRef(const OGRSpatialReference* srs) {
  if (srs == nullptr) {
    srs_.Clear();
  } else {
    srs_ = *srs;
  }
  return CE_None;
}

CPLErr CreatedDataset::ReadRow(int row, void* cells) {
  // The read fills only the bytes the file holds, and the rest of the row keeps these zeros.
  std::memset(cells, 0, row_bytes_);
  if (VSIFSeekL(cells_, RowOffset(row), SEEK_SET) != 0) {
    CPLError(CE_Failure, CPLE_FileIO, "%s : cannot read back row %d of its cells (%s)",
             target_.raster.c_str(), row, VSIStrerror(errno));
    return CE_Failure;
  }
  // Beyond the end lie rows not written yet: zeros, as GDAL's own formats.
  VSIFReadL(cells, 1, row_bytes_, cells_);
  return CE_None;
}

CPLErr CreatedDataset::WriteRow(int row, const void* cells) {
  // Seeking past the end is allowed, so rows may arrive in any order: writing row 5 first leaves
  // rows 0 to 4 as a gap that reads as zeros.
  if (VSIFSeekL(cells_, RowOffset(row), SEEK_SET) != 0 ||
      VSIFWriteL(cells, 1, row_bytes_, cells_) != row_bytes_) {
    // Stays set even if the row is later written well. The error may arise in the destructor's own
    // flush, whose result is not looked at, so this flag is what stops an incomplete raster from
    // being encoded.
    failed_ = true;
    CPLError(CE_Failure, CPLE_FileIO, "%s : cannot hold row %d of its cells (%s)",
             target_.raster.c_str(), row, VSIStrerror(errno));
    return CE_Failure;
  }
  return CE_None;
}

}  // namespace

GDALDataset* Create(const char* filename, int columns, int rows, int bands, GDALDataType type,
                    char** options) {
  CopyTarget target;
  CopyOptions copy;
  // Both checks run before the staging file is opened, so a refusal here leaves nothing on disk to
  // remove.
  if (!TargetAndOptions(filename, options, &target, &copy) ||
      !CheckShape(bands, type, columns, rows, nullptr)) {
    return nullptr;
  }
  // The staging name is derived from dem.OMB.cells for a raster dem.OMB, which keeps it distinct
  // from a name derived from the raster itself.
  const std::string cells_target = target.raster + ".cells";
  RemoveStaleStaging(cells_target);
  const std::string cells_path = StagingPathFor(cells_target);
  // Opened for reading as well as writing, since ReadRow uses the same handle.
  VSILFILE* cells = VSIFOpenL(cells_path.c_str(), "wb+");
  if (cells == nullptr) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s : cannot be created (%s)", filename,
             VSIStrerror(errno));
    return nullptr;
  }
  // From here the dataset owns the handle and the file, and its destructor releases both.
  return new CreatedDataset(std::move(target), std::move(copy), cells_path, cells, columns, rows,
                            type);
}

}  // namespace omba::gdal
