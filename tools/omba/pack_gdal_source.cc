#include "pack_gdal_source.h"

#include <gdal_priv.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "format/file_names.h"
#include "gdal_names.h"
#include "omba_copy.h"
#include "omba_create_copy.h"
#include "port/file_system.h"
#include "port/interrupt_files.h"
#include "progress.h"
#include "reader/colour_file.h"

namespace omba::cli {
namespace {

// GDAL's failures become the sentence the tool throws; its warnings are
// the tool's, printed as they come.
class GdalMessages {
 public:
  // GDAL keeps the address of this object as the handler's user data, hence no copies. Handlers
  // form a stack, so instances must end in the reverse order of their making.
  GdalMessages() { CPLPushErrorHandlerEx(&GdalMessages::Handle, this); }
  ~GdalMessages() { CPLPopErrorHandler(); }
  GdalMessages(const GdalMessages&) = delete;
  GdalMessages& operator=(const GdalMessages&) = delete;

  // `source`: what GDAL said, or `fallback` when it said nothing.
  // GDAL's own messages about the source often name it already.
  [[noreturn]] void Fail(const std::string& source, const std::string& fallback) const {
    const std::string why = failure_.empty() ? fallback : failure_;
    // With the source "a.tif", "a.tif: not found" is thrown as it is, while "read error" becomes
    // "a.tif: read error".
    throw std::runtime_error(why.find(source) != std::string::npos ? why : source + ": " + why);
  }

 private:
  static void CPL_STDCALL Handle(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<GdalMessages*>(CPLGetErrorHandlerUserData());
    // Debug messages rank below CE_Warning and match neither branch, so they are dropped.
    if (level == CE_Warning) {
      std::cerr << "omba: warning: " << message << "\n";
    } else if (level >= CE_Failure && self->failure_.empty()) {
      self->failure_ = message;  // the first says why; later ones follow from it
    }
  }

  std::string failure_;
};

// GDAL passes a fraction from 0 to 1, and 0.25 becomes 250 of the 1000 steps given to Progress.
// Returning FALSE would cancel the copy.
int ShowProgress(double complete, const char*, void* data) {
  static_cast<Progress*>(data)->Update(static_cast<int64_t>(complete * 1000));
  return TRUE;
}

void PrintPacked(const std::string& raster, const gdal::CopyTarget& t, GDALDataset& source,
                 const gdal::CopySummary& s) {
  const writer::Header& h = s.header;
  const bool excluded = h.excluded_value < h.min_value || h.excluded_value > h.max_value;
  std::cout << "packed  " << raster << ": " << s.columns << " columns x " << s.rows << " rows of "
            << h.cell_bits << "-bit cells, " << s.raster_bytes << " bytes, from "
            << source.GetDriverName() << "\n"
            << "values  " << h.min_value << " .. " << h.max_value << ", " << h.excluded_value
            << (excluded ? " excluded (the no-data value)\n"
                         : " excluded (inside the range: no no-data)\n")
            << "index   "
            << (h.index_record ? "at record " + std::to_string(h.index_record) : "none") << "\n"
            << "colours ";
  if (s.colour_entries > 0) {
    std::cout << t.colours << ": " << s.colour_entries
              << " entries on the 0..999 scale, from the colour table\n";
  } else {
    std::cout << "none (no colour table)\n";
  }
  std::cout << "crs     " << (s.projection ? t.projection : "none (no spatial reference)") << "\n";
  if (!s.georeferenced) {
    std::cout << "grid    no geotransform: unit cells, the lower-left corner at 0, 0\n";
  }
}

}  // namespace

bool GdalReadsAnotherFormat(const std::string& path) {
  GDALAllRegister();
  // The probe identifies a driver without opening a dataset. Its complaints are silenced, as a
  // null driver is an answer here, not a failure.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr);
  CPLPopErrorHandler();
  return driver != nullptr && !EQUAL(GDALGetDriverShortName(driver), "EHdr");
}

int PackThroughGdal(const PackOptions& o) {
  GDALAllRegister();
  GdalMessages messages;
  std::unique_ptr<GDALDataset> source(GDALDataset::Open(
      o.source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
  if (!source) messages.Fail(o.source, "GDAL cannot open it as a raster");

  // A GDAL name (/vsis3/, /vsimem/, ...) is the driver's CreateCopy's to
  // name, side files and all, and shown as the user typed it.
  const bool gdal_target = IsGdalName(o.destination);
  const std::string raster = gdal_target ? o.destination : NormalPath(o.destination);
  gdal::CopyTarget target{o.destination, ColourFilePathFor(raster),
                          WithExtension(raster, ".prj", true)};
  gdal::CopyOptions options;
  if (gdal_target && !gdal::TargetAndOptions(o.destination.c_str(), nullptr, &target, &options)) {
    messages.Fail(o.destination, "it cannot be written");
  }
  options.row_index = o.index;
  if (o.excluded) options.excluded = *o.excluded;
  // The copy's staging files of the OS go on the list an interruption
  // removes; GDAL's own (/vsimem/) go with the process.
  InterruptWatch watch;
  options.staging_starts = [&watch](const std::string& staged) {
    if (!IsGdalName(staged)) watch.Starts(staged);
  };
  options.staging_ends = [&watch](const std::string& staged) { watch.Ends(staged); };
  gdal::CopySummary summary;
  bool done = false;
  {
    Progress progress("packing", 1000);
    options.progress = ShowProgress;
    options.progress_data = &progress;
    done = gdal::CopyToRaster(*source, target, options, &summary);
  }
  if (!done) messages.Fail(o.source, "the copy failed");
  if (!Quiet()) PrintPacked(raster, target, *source, summary);
  return 0;
}

}  // namespace omba::cli
