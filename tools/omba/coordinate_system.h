// The coordinate system beside a raster, for `omba info`: the ".prj"'s name
// and EPSG code, and the corners in longitude and latitude as gdalinfo
// gives them. Built with GDAL (coordinate_system_gdal.cc) OGR reads the
// ".prj" and finds the code; without it (omba.exe), coordinate_system.cc
// takes the name the ".prj" gives itself and knows no code or corners.
#ifndef OMBA_TOOLS_OMBA_COORDINATE_SYSTEM_H_
#define OMBA_TOOLS_OMBA_COORDINATE_SYSTEM_H_

#include <optional>
#include <string>
#include <vector>

namespace omba::cli {

struct Corner {
  std::string name;        // "upper left", ..., "center"
  double x, y;             // in the raster's map units
  std::string geographic;  // "15d 0' 0.00\"E, 37d56'40.51\"N", or "" when unknown
};

struct CoordinateSystem {
  std::string name;  // "" when the ".prj" gives none
  std::optional<int> epsg;
};

// `prj` is the ".prj"'s text.
CoordinateSystem DescribeProjection(const std::string& prj);
// Fills each corner's `geographic`, when the system can be turned into
// longitude and latitude.
void LocateCorners(const std::string& prj, std::vector<Corner>& corners);

// The "PROJCS[" or "GEOGCS[" name of ESRI or OGC WKT 1, or WKT 2's first
// quoted name; "" when there is none.
std::string NameInWkt(const std::string& wkt);

// When the build has GDAL and GDAL opens `path` as a raster of another
// format: that format's long name; else "".
std::string OtherRasterFormat(const std::string& path);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_COORDINATE_SYSTEM_H_
