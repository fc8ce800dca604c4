// The reading core's file object over GDAL's virtual file layer: reads of a
// raster under a /vsi path and of every colour file go through VSIFSeekL and
// VSIFReadL, so /vsimem/, /vsizip/, /vsicurl/ and the other virtual file
// systems serve OMBA rasters without a line of code for them. (A raster of
// the file system itself is read through the core's own file object.)
#ifndef OMBALIB_GDAL_DRIVER_VSI_FILE_H_
#define OMBALIB_GDAL_DRIVER_VSI_FILE_H_

#include <cpl_vsi.h>

#include <memory>
#include <string>
#include <vector>

#include "port/env.h"
#include "port/status.h"

namespace omba::gdal {

// Takes over `fp`, already open for reading `path`.
std::unique_ptr<omba::RandomAccessFile> WrapVsiFile(VSILFILE* fp, const std::string& path);
// Opens `path` for reading through VSIFOpenL; kCannotOpen when it cannot be.
omba::Status OpenVsiFile(const std::string& path, std::unique_ptr<omba::RandomAccessFile>* file);

// The core's Env over VSI, for the readers that take one (the colour file):
// it opens files for reading only and leaves names as they are.
class VsiEnv final : public omba::Env {
 public:
  omba::Status NewRandomAccessFile(const std::string& path, omba::OpenMode mode,
                                   std::unique_ptr<omba::RandomAccessFile>* file) override;
  omba::Status NewWritableFile(const std::string& path, omba::OpenMode mode,
                               std::unique_ptr<omba::WritableFile>* file) override;
  bool FullPath(const std::string& name, std::string* full) override;
};

// The first of `paths` that exists, or "" when none does.
std::string FirstExisting(const std::vector<std::string>& paths);

// The names beside `path` with extension `ext`, in the case written and in
// upper case; the first is the one the library itself reads.
std::vector<std::string> SideFileNames(const std::string& path, const char* ext);

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_VSI_FILE_H_
