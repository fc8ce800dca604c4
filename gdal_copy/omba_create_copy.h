// Writing an OMBA raster from another GDAL dataset (GDALDriver::CreateCopy),
// and the creation options it takes.
#ifndef OMBALIB_GDAL_COPY_OMBA_CREATE_COPY_H_
#define OMBALIB_GDAL_COPY_OMBA_CREATE_COPY_H_

#include <gdal_priv.h>

namespace omba::gdal {

// The driver's pfnCreateCopy.
GDALDataset* CreateCopy(const char* filename, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progress_data);

// The XML of GDAL_DMD_CREATIONOPTIONLIST.
const char* CreationOptionList();

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_COPY_OMBA_CREATE_COPY_H_
