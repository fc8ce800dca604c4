#include "aux_xml.h"

namespace omba::cli {

#ifndef OMBA_PACK_WITH_GDAL
AuxXml ReadAuxXml(Env& /*env*/, const std::string& /*raster*/) { return {}; }
std::string AuxXmlText(const std::string& /*srs*/, const std::string& /*srs_mapping*/) {
  return "";
}
#endif

}  // namespace omba::cli
