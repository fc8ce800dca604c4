/*
 * Names a projection by its first quoted text; builds without GDAL learn nothing more.
 */
#include "coordinate_system.h"

namespace omba::cli {

std::string NameInWkt(const std::string& wkt) {
  const size_t open = wkt.find('"');
  if (open == std::string::npos) return "";
  const size_t close = wkt.find('"', open + 1);
  // In PROJCS["A"] the quotes sit at 7 and 9, so one character is taken.
  return close == std::string::npos ? "" : wkt.substr(open + 1, close - open - 1);
}

#ifndef OMBA_PACK_WITH_GDAL
CoordinateSystem DescribeProjection(const std::string& prj) { return {NameInWkt(prj), {}}; }

void LocateCorners(const std::string&, std::vector<Corner>&) {}

std::string OtherRasterFormat(const std::string&) { return ""; }
#endif

}  // namespace omba::cli
