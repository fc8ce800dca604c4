// Until the writing side is built: CreateCopy refuses, saying so.
#include "omba_create_copy.h"

GDALDataset* OMBACreateCopy(const char* filename, GDALDataset* /*source*/, int /*strict*/,
                            char** /*options*/, GDALProgressFunc /*progress*/,
                            void* /*progress_data*/) {
  CPLError(CE_Failure, CPLE_NotSupported, "%s: writing is not built yet", filename);
  return nullptr;
}

const char* OMBACreationOptionList() {
  return "<CreationOptionList><Option name='INDEX' type='boolean' default='YES' "
         "description='Write a row index'/></CreationOptionList>";
}
