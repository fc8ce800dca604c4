// The OMBA driver's CreateCopy: a one-band 8- or 16-bit dataset written as
// an OMBA raster with its colour file and ".prj" (see omba_copy.h), then
// opened read-only through the driver.
#ifndef OMBA_GDAL_DRIVER_OMBA_CREATE_COPY_H_
#define OMBA_GDAL_DRIVER_OMBA_CREATE_COPY_H_

#include "gdal_priv.h"

GDALDataset* OMBACreateCopy(const char* filename, GDALDataset* source, int strict, char** options,
                            GDALProgressFunc progress, void* progress_data);

// The driver's GDAL_DMD_CREATIONOPTIONLIST.
const char* OMBACreationOptionList();

#endif  // OMBA_GDAL_DRIVER_OMBA_CREATE_COPY_H_
