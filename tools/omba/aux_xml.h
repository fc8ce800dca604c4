// The ".OMB.aux.xml" beside a raster: GDAL's own record of what the other
// side files cannot hold, the exact spatial reference (a name, an EPSG code,
// a parameter such as +sweep that the ESRI ".prj" loses) and the colour
// table (an opaque black, an opacity, that the colour file loses). The copy
// writes one where they would be lost, and the GDAL driver reads it first;
// the tool reads it where it is built with GDAL (aux_xml_gdal.cc) and
// without GDAL knows none (aux_xml.cc).
#ifndef OMBA_TOOLS_OMBA_AUX_XML_H_
#define OMBA_TOOLS_OMBA_AUX_XML_H_

#include <string>
#include <vector>

#include "extract/colour_table.h"
#include "port/env.h"

namespace omba::cli {

struct AuxXml {
  std::string path;                  // the file read; "" when there is none
  std::string srs;                   // its spatial reference, WKT as written; "" for none
  std::string srs_mapping;           // the data axes' order given with it ("1,2"), or ""
  std::vector<TableColour> colours;  // band 1's colour table; empty for none
};

// The ".aux.xml" of the raster at `raster`, read through `env`.
AuxXml ReadAuxXml(Env& env, const std::string& raster);

// An ".aux.xml" of the spatial reference `srs` (WKT) alone, as GDAL's PAM
// writes one, for an extraction's cells; "" when `srs` is empty.
std::string AuxXmlText(const std::string& srs, const std::string& srs_mapping);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_AUX_XML_H_
