// Writing an OMBA raster from another GDAL dataset (GDALDriver::CreateCopy),
// and the creation options it takes.
#ifndef OMBALIB_GDAL_DRIVER_OMBA_CREATE_COPY_H_
#define OMBALIB_GDAL_DRIVER_OMBA_CREATE_COPY_H_

#include <gdal_priv.h>

GDALDataset* OMBACreateCopy(const char* filename, GDALDataset* source, int strict, char** options,
                            GDALProgressFunc progress, void* progress_data);

// The XML of GDAL_DMD_CREATIONOPTIONLIST.
const char* OMBACreationOptionList();

#endif  // OMBALIB_GDAL_DRIVER_OMBA_CREATE_COPY_H_
