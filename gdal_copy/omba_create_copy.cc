// CreateCopy for the OMBA driver: the creation options, the names of the
// side files, and the new dataset opened through the driver.
#include "omba_create_copy.h"

#include <cpl_conv.h>
#include <cpl_string.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "omba_copy.h"

namespace omba::gdal {

// Both outputs may be partly filled when this returns false, for the target is set before EXCLUDED
// is parsed; the callers then give up at once. Without EXCLUDED, the field keeps the value
// CopyOptions started with.
bool TargetAndOptions(const char* filename, char** options, CopyTarget* target, CopyOptions* copy) {
  // The driver claims only names with this extension: any other could not
  // be opened again.
  if (!EQUAL(CPLGetExtension(filename), "OMB")) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s : an OMBA raster's name ends in .OMB", filename);
    return false;
  }
  target->raster = filename;
  target->colours = CPLResetExtension(filename, "clr");
  target->projection = CPLResetExtension(filename, "prj");
  copy->row_index = CPLFetchBool(options, "INDEX", true);
  if (const char* excluded = CSLFetchNameValue(options, "EXCLUDED")) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would refuse a good
    // number.
    errno = 0;
    const long value = std::strtol(excluded, &end, 10);
    // An empty value needs its own test, since strtol stops at its terminator as it does after a
    // whole number. "12a" stops at the a, and 70000 parses but is out of range.
    if (*excluded == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 65535) {
      CPLError(CE_Failure, CPLE_IllegalArg,
               "EXCLUDED=%s : the excluded value is a whole number from 0 to 65535", excluded);
      return false;
    }
    copy->excluded = static_cast<uint32_t>(value);
  }
  return true;
}

GDALDataset* CreateCopy(const char* filename, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progress_data) {
  CopyTarget target;
  CopyOptions copy;
  if (!TargetAndOptions(filename, options, &target, &copy)) return nullptr;
  copy.strict = strict != FALSE;
  copy.progress = progress;
  copy.progress_data = progress_data;
  if (!CopyToRaster(*source, target, copy, nullptr)) return nullptr;
  // Only this driver may open the result; nullptr from here on means that reopening failed, after
  // the copy itself succeeded.
  const char* const drivers[] = {"OMBA", nullptr};
  return GDALDataset::Open(filename, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers);
}

// The default and the bounds repeat what TargetAndOptions applies, so a change to either belongs
// in both.
const char* CreationOptionList() {
  return "<CreationOptionList>"
         "<Option name='INDEX' type='boolean' default='YES' description='Write a row index'/>"
         "<Option name='EXCLUDED' type='int' min='0' max='65535' description='The excluded "
         "value (no-data); the cells of the source no-data are written as it'/>"
         "</CreationOptionList>";
}

}  // namespace omba::gdal
