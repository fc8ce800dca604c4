// The OMBA raster as a GDAL dataset of one band: the reading core's
// RasterReader behind GDAL's dataset and band classes. Blocks are rows
// (IReadBlock decodes one), and nearest-neighbour reads of windows at any
// buffer size decode each distinct source row once, keeping only the cells
// GDAL's own resampling would pick. Everything a user adds (statistics,
// a spatial reference, metadata) goes to the ".aux.xml" through PAM; external
// overviews (".ovr") come through GDAL's overview manager.
//
// A dataset owns its reader and file; GDAL uses a dataset from one thread at
// a time, so datasets on different threads share nothing but the cache of
// bytes fetched over a network (row_byte_cache.h), which is made for that.
#ifndef OMBALIB_GDAL_DRIVER_OMBA_DATASET_H_
#define OMBALIB_GDAL_DRIVER_OMBA_DATASET_H_

#include <gdal_pam.h>
#include <ogr_spatialref.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "port/status.h"
#include "reader/raster_reader.h"
#include "remote_raster.h"

namespace omba::gdal {

class OMBARasterBand;

class OMBADataset final : public GDALPamDataset {
 public:
  OMBADataset();
  ~OMBADataset() override;

  // Claims a file named *.OMB (any case) whose first 128 bytes are a header
  // the reader serves.
  static int Identify(GDALOpenInfo* info);
  static GDALDataset* Open(GDALOpenInfo* info);

  // Rows decoded for this dataset, by its reader and by the worker threads'
  // readers, for tests and benchmarks that count its decoding.
  uint64_t rows_decoded() const { return reader_.rows_decoded() + worker_decodes_; }

  CPLErr GetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;
  char** GetFileList() override;

 protected:
  CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data, int buf_width,
                   int buf_height, GDALDataType buf_type, int band_count, int* band_map,
                   GSpacing pixel_space, GSpacing line_space, GSpacing band_space,
                   GDALRasterIOExtraArg* extra) override;

 private:
  friend class OMBARasterBand;

  // Opens the reader on `path`, taking `fp` when GDAL already opened it
  // and `start`, the file's first bytes, when GDAL has read them.
  omba::Status OpenReader(const std::string& path, VSILFILE* fp,
                          std::span<const uint8_t> start = {});
  // Reads the colour file and the projection beside the raster.
  void ReadSideFiles();
  // The same for a raster on the network, and its row index, at once.
  omba::Status ReadRemoteSideFiles(char** siblings);
  // The colour table of `colour_file`, read through `env`.
  void ReadColours(omba::Env& env, const std::string& colour_file);
  // The spatial reference of the ".prj" `projection`, whose lines are `lines`.
  void ReadProjection(const std::string& projection, char** lines);

  // Decodes raster row `row` (counted from 0) whole into `cells`, in native
  // byte order.
  CPLErr ReadRow(int row, void* cells);
  // Reports `failure` and readies the reader for the next request: after a
  // failed row its position within the file is unknown.
  CPLErr Fail(const omba::Status& failure);

  std::string path_;
  omba::RasterReader reader_;
  double transform_[6] = {0, 1, 0, 0, 0, 1};
  OGRSpatialReference srs_;
  std::unique_ptr<GDALColorTable> colours_;
  std::vector<std::string> side_files_;  // the colour file and projection found
  uint64_t worker_decodes_ = 0;
  // The network side of the reader, when the raster lies on the network.
  std::unique_ptr<RemoteRaster> remote_;
};

class OMBARasterBand final : public GDALPamRasterBand {
 public:
  OMBARasterBand(OMBADataset* dataset, bool sixteen_bit);

  double GetNoDataValue(int* success = nullptr) override;
  double GetMinimum(int* success = nullptr) override;
  double GetMaximum(int* success = nullptr) override;
  GDALColorInterp GetColorInterpretation() override;
  GDALColorTable* GetColorTable() override;

 protected:
  friend class OMBADataset;
  CPLErr IReadBlock(int block_x, int block_y, void* image) override;
  CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data, int buf_width,
                   int buf_height, GDALDataType buf_type, GSpacing pixel_space, GSpacing line_space,
                   GDALRasterIOExtraArg* extra) override;

 private:
  OMBADataset* omba() const { return static_cast<OMBADataset*>(poDS); }
  // Whether the header's statistics describe values: false when MaxValue
  // lies below MinValue.
  bool HasStatistics() const;
  // A nearest-neighbour read through the row loop.
  CPLErr ReadSampled(int x, int y, int width, int height, void* data, int buf_width, int buf_height,
                     GDALDataType buf_type, GSpacing pixel_space, GSpacing line_space,
                     const GDALRasterIOExtraArg* extra);
};

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_OMBA_DATASET_H_
