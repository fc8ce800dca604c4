// CreateCopy for the OMBA driver: the creation options, the names of the
// side files, and the new dataset opened through the driver.
#include "omba_create_copy.h"

#include <cpl_conv.h>
#include <cpl_string.h>

#include <string>

#include "omba_copy.h"
#include "sequential_target.h"

namespace omba::gdal {

GDALDataset* CreateCopy(const char* filename, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progress_data) {
  // The driver claims only names with this extension: any other could not
  // be opened again.
  if (!EQUAL(CPLGetExtension(filename), "OMB")) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s : an OMBA raster's name ends in .OMB", filename);
    return nullptr;
  }
  CopyTarget target;
  target.raster = filename;
  target.colours = CPLResetExtension(filename, "clr");
  target.projection = CPLResetExtension(filename, "prj");
  CopyOptions copy;
  copy.row_index = CPLFetchBool(options, "INDEX", true);
  copy.strict = strict != FALSE;
  copy.progress = progress;
  copy.progress_data = progress_data;
  const auto copy_to = [&](const CopyTarget& to) {
    return CopyToRaster(*source, to, copy, nullptr);
  };
  if (!(WritesOnlyInSequence(filename) ? CopyThroughStaging(target, copy_to) : copy_to(target))) {
    return nullptr;
  }
  const char* const drivers[] = {"OMBA", nullptr};
  return GDALDataset::Open(filename, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers);
}

const char* CreationOptionList() {
  return "<CreationOptionList>"
         "<Option name='INDEX' type='boolean' default='YES' description='Write a row index'/>"
         "</CreationOptionList>";
}

}  // namespace omba::gdal
