// The driver object: what it is called, what it can do, and which functions
// identify, open and create its files. GDAL finds it as gdal_OMBA.so on
// GDAL_DRIVER_PATH and calls GDALRegister_OMBA, the plugin's one export.
#include <gdal_priv.h>

#include "fetch_pool.h"
#include "omba_create.h"
#include "omba_create_copy.h"
#include "omba_dataset.h"

extern "C" __attribute__((visibility("default"))) void GDALRegister_OMBA() {
  if (!GDAL_CHECK_VERSION("OMBA")) return;
  if (GDALGetDriverByName("OMBA") != nullptr) return;
  auto* driver = new GDALDriver();
  driver->SetDescription("OMBA");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "OMBA raster");
  // Lower case, as GDAL's drivers declare theirs and QGIS's file filter
  // expects; Identify takes any case.
  driver->SetMetadataItem(GDAL_DMD_EXTENSION, "omb");
  driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "omb");
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
  driver->SetMetadataItem(GDAL_DCAP_CREATECOPY, "YES");
  driver->SetMetadataItem(GDAL_DCAP_CREATE, "YES");
  driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte UInt16 Int16");
  driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, omba::gdal::CreationOptionList());
  driver->pfnIdentify = omba::gdal::OMBADataset::Identify;
  driver->pfnOpen = omba::gdal::OMBADataset::Open;
  driver->pfnCreateCopy = omba::gdal::CreateCopy;
  driver->pfnCreate = omba::gdal::Create;
  // The lanes that fetch byte ranges end with the driver (GDALDestroy).
  driver->pfnUnloadDriver = [](GDALDriver*) { omba::gdal::FetchPool::StopShared(); };
  GetGDALDriverManager()->RegisterDriver(driver);
}
