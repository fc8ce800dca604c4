// Writing an OMBA raster from another GDAL dataset (GDALDriver::CreateCopy),
// and the creation options it takes, which the driver's Create shares.
#ifndef OMBALIB_GDAL_COPY_OMBA_CREATE_COPY_H_
#define OMBALIB_GDAL_COPY_OMBA_CREATE_COPY_H_

#include <gdal_priv.h>

#include "omba_copy.h"

namespace omba::gdal {

// The files of the raster `filename` (which must end in .OMB, any case) and
// the copy's options from the creation options INDEX and EXCLUDED; false
// after a CPLError.
bool TargetAndOptions(const char* filename, char** options, CopyTarget* target, CopyOptions* copy);

// The driver's pfnCreateCopy.
GDALDataset* CreateCopy(const char* filename, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progress_data);

// The XML of GDAL_DMD_CREATIONOPTIONLIST.
const char* CreationOptionList();

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_COPY_OMBA_CREATE_COPY_H_
