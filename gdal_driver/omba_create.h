// Create for the OMBA driver: a raster written cell by cell (QGIS's Save
// Raster Layer As, GDALDriver::Create), an order the format cannot take, for
// its header holds the range of every cell before the first row. The cells
// are held in a staging file beside the target, one row a block, and encoded
// through the copy when the dataset is closed; the staging file is removed
// either way. What the format cannot hold is refused at Create where the
// size, band count or type says so, else at the close (a negative cell, say),
// through CPLError, leaving no target.
#ifndef OMBALIB_GDAL_DRIVER_OMBA_CREATE_H_
#define OMBALIB_GDAL_DRIVER_OMBA_CREATE_H_

#include <gdal_priv.h>

namespace omba::gdal {

// The driver's pfnCreate; INDEX and EXCLUDED as for CreateCopy.
GDALDataset* Create(const char* filename, int columns, int rows, int bands, GDALDataType type,
                    char** options);

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_OMBA_CREATE_H_
