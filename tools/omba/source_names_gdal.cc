// GDAL's names through VSI, and a raster on the network through the GDAL
// driver's remote source: its row index fetched as one exact range, then
// the rows of a read in batches of byte ranges, as the driver reads them.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fetch_pool.h"
#include "format/file_names.h"
#include "reader/colour_file.h"
#include "remote_file.h"
#include "remote_raster.h"
#include "row_byte_cache.h"
#include "source_names.h"
#include "vsi_file.h"

namespace omba::cli {
namespace {

// Opens `path` for reading; on failure `*reason` gets libcurl's reason when
// the server could not be reached (refused, timed out, unknown, a TLS
// failure), else "": a server that answered (404, 403) leaves the file as
// missing or unreadable, as the OS would say. VSI's complaints stay quiet:
// the tool says in its own sentence what failed.
VSILFILE* OpenQuietly(const std::string& path, std::string* reason) {
  CPLPushErrorHandler(CPLQuietErrorHandler);
  VSIErrorReset();
  VSILFILE* fp = VSIFOpenExL(path.c_str(), "rb", TRUE);
  const std::string said = VSIGetLastErrorMsg();
  *reason = fp == nullptr && said.starts_with("CURL error") ? said : "";
  CPLPopErrorHandler();
  return fp;
}

// The failure to open one of GDAL's names, `opening` the words before the
// name: VSI's reason, else a missing file as the OS says it (ENOENT) where
// VSI finds no file under the name.
Status CannotOpenGdalName(const std::string& opening, const std::string& path,
                          const std::string& reason) {
  if (!reason.empty()) return Status::CannotOpen(opening + path + ": " + reason).WithPath(path);
  VSIStatBufL stat;
  const bool missing = VSIStatExL(path.c_str(), &stat, VSI_STAT_EXISTS_FLAG) != 0;
  return Status::CannotOpen(
             opening + path + ": " + (missing ? ErrorText(ENOENT) : "it cannot be read"),
             missing ? ENOENT : 0)
      .WithPath(path);
}

class RemoteSource final : public RowSource {
 public:
  Status Open(RasterReader& reader, const std::string& path) override {
    rows_.reset();
    remote_.reset();
    file_ = nullptr;
    std::string reason;
    VSILFILE* fp = OpenQuietly(path, &reason);
    // As RasterReader::Open words it.
    if (fp == nullptr) return CannotOpenGdalName("cannot open ", path, reason);
    auto file = std::make_unique<gdal::RemoteFile>(fp, path, std::span<const uint8_t>());
    file_ = file.get();
    return reader.Open(std::move(file), path);
  }

  Status Bytes(RasterReader& reader, RowBytes** bytes) override {
    *bytes = nullptr;
    remote_.emplace(reader, *file_);
    if (Status s = remote_->LoadRowIndex(); !s.ok()) return s;
    // Without a row index the rows are read in sequence, through VSI.
    if (!reader.has_row_index()) return Status::Ok();
    rows_.emplace(*file_, *reader.row_index(), reader.header().FirstRow,
                  gdal::RowByteCache::Shared());
    *bytes = &*rows_;
    return Status::Ok();
  }

 private:
  gdal::RemoteFile* file_ = nullptr;  // the file of the reader last opened, which owns it
  std::optional<gdal::RemoteRaster> remote_;
  std::optional<gdal::RemoteRows> rows_;
};

}  // namespace

Status OpenGdalFile(const std::string& path, std::unique_ptr<RandomAccessFile>* file) {
  std::string reason;
  VSILFILE* fp = OpenQuietly(path, &reason);
  if (fp == nullptr) return CannotOpenGdalName("", path, reason);
  *file = gdal::WrapVsiFile(fp, path);
  return Status::Ok();
}

void LookUpSideFiles(const std::string& raster, bool upper_case) {
  if (!IsGdalName(raster) || !gdal::IsRemote(raster)) return;
  std::vector<std::string> names = {raster + ".aux.xml", ColourFilePathFor(raster),
                                    WithExtension(raster, ".prj", true)};
  if (upper_case) {
    names.push_back(WithExtension(raster, ".CLR", true));
    names.push_back(WithExtension(raster, ".PRJ", true));
  }
  // Each on a lane of the driver's (fetch_pool.h), with this thread's config
  // options: one round trip for them all, on connections that the lanes keep
  // for the rows the command then fetches.
  char** options = CPLGetThreadLocalConfigOptions();
  {
    gdal::LaneJobs lookups;
    for (size_t i = 0; i < names.size(); ++i) {
      gdal::FetchPool::Shared().Run(lookups, static_cast<int>(i), [&names, i, options](int lane) {
        if (lane >= 0) CPLSetThreadLocalConfigOptions(options);
        CPLPushErrorHandler(CPLQuietErrorHandler);  // a missing file is no error
        GByte* bytes = nullptr;
        vsi_l_offset size = 0;
        if (VSIIngestFile(nullptr, names[i].c_str(), &bytes, &size, kLargestSideFile)) {
          VSIFree(bytes);
        }
        CPLPopErrorHandler();
        if (lane >= 0) CPLSetThreadLocalConfigOptions(nullptr);
      });
    }
    lookups.Wait();
  }
  CSLDestroy(options);
}

std::string DriverSideFile(const std::string& raster, const std::string& ext) {
  const std::vector<std::string> names = gdal::SideFileNames(raster, ext.c_str());
  const std::string found = gdal::FirstExisting(names);
  return found.empty() ? names.front() : found;
}

std::unique_ptr<RowSource> RowSourceFor(const std::string& path) {
  if (!IsGdalName(path) || !gdal::IsRemote(path)) return nullptr;
  return std::make_unique<RemoteSource>();
}

}  // namespace omba::cli
