// The coordinate system through GDAL's OGR, as gdalinfo shows it.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <memory>

#include "coordinate_system.h"

namespace omba::cli {
namespace {

// The ".prj" read quietly: a text OGR cannot read is no coordinate system.
bool Read(const std::string& prj, OGRSpatialReference& srs) {
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const bool read = srs.importFromWkt(prj.c_str()) == OGRERR_NONE;
  CPLPopErrorHandler();
  return read;
}

std::optional<int> EpsgOf(const OGRSpatialReference& srs) {
  const char* authority = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (authority == nullptr || code == nullptr || !EQUAL(authority, "EPSG")) return std::nullopt;
  return std::atoi(code);
}

}  // namespace

CoordinateSystem DescribeProjection(const std::string& prj) {
  OGRSpatialReference srs;
  if (!Read(prj, srs)) return {NameInWkt(prj), {}};
  CoordinateSystem system{srs.GetName() ? srs.GetName() : NameInWkt(prj), EpsgOf(srs)};
  if (!system.epsg) {
    // An ESRI ".prj" carries no code; the EPSG system it matches does.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    std::unique_ptr<OGRSpatialReference> match(srs.FindBestMatch(90));
    CPLPopErrorHandler();
    if (match && match->IsSame(&srs)) {
      system.epsg = EpsgOf(*match);
      if (system.epsg && match->GetName()) system.name = match->GetName();
    }
  }
  return system;
}

void LocateCorners(const std::string& prj, std::vector<Corner>& corners) {
  OGRSpatialReference srs;
  if (!Read(prj, srs)) return;
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRSpatialReference> geographic(srs.CloneGeogCS());
  if (!geographic) return;
  geographic->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::unique_ptr<OGRCoordinateTransformation> to_degrees(
      OGRCreateCoordinateTransformation(&srs, geographic.get()));
  CPLPopErrorHandler();
  if (!to_degrees) return;
  for (Corner& c : corners) {
    double x = c.x, y = c.y;
    if (!to_degrees->Transform(1, &x, &y)) continue;
    // GDALDecToDMS answers in a buffer of its own, the next call's too.
    c.geographic = GDALDecToDMS(x, "Long", 2);
    c.geographic += ", ";
    c.geographic += GDALDecToDMS(y, "Lat", 2);
  }
}

std::string OtherRasterFormat(const std::string& path) {
  GDALAllRegister();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr);
  CPLPopErrorHandler();
  if (driver == nullptr || EQUAL(GDALGetDriverShortName(driver), "OMBA")) return "";
  return GDALGetDriverLongName(driver);
}

}  // namespace omba::cli
