#include "info_command.h"

#include <array>
#include <cctype>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "aux_xml.h"
#include "colour_file_beside.h"
#include "coordinate_system.h"
#include "extract/colour_table.h"
#include "extract/extraction_geometry.h"
#include "extract/output_text.h"
#include "failure_report.h"
#include "failure_text.h"
#include "format/file_names.h"
#include "format/raster_header.h"
#include "number_text.h"
#include "port/env.h"
#include "port/file_system.h"
#include "port/float_env.h"
#include "reader/raster_reader.h"
#include "source_names.h"

namespace omba::cli {
namespace {

struct Report {
  std::string file;
  RasterHeader header;  // as probed: the file's own IndexRecord
  bool readable = false;
  std::string problem;  // why the reader refuses it
  bool index_usable = false;
  ColourFileInfo colours;
  AuxXml aux;  // what the .OMB.aux.xml says, which GDAL takes first
};

// Opens the raster through the reading core and positions on its first row,
// which loads the row index; the reader clears IndexRecord when the index
// proves unusable.
void ProbeReader(const std::string& path, Report& report) {
  RasterReader reader;
  Status s = reader.Open(Sources(), path);
  if (s.ok()) s = reader.SeekRow(reader.header().FirstRow);
  if (s.ok()) {
    report.readable = true;
    report.index_usable = reader.has_row_index();
  } else {
    report.problem = ReadFailure(path, s);
  }
  (void)reader.Close();
}

// The cell size as the extraction computes it.
SourceCells CellSize(const RasterHeader& h) {
  ExtendedPrecisionScope precision;
  return SourceCellSize(h);
}

std::string IndexText(const Report& r) {
  if (r.header.IndexRecord == 0) return "none";
  const std::string where = "at record " + std::to_string(r.header.IndexRecord);
  if (!r.readable) return where + ", not checked";
  return where + (r.index_usable ? ", usable" : ", unusable: rows are read in sequence");
}

std::string ColourText(const ColourFileInfo& c) {
  if (!c.problem.empty()) return c.path + ", " + c.problem;
  if (!c.present) return "none (" + c.path + " not found)";
  return c.path + ", " + std::to_string(c.entries) + " entries";
}

// The corners as gdalinfo names them.
std::vector<Corner> CornersOf(const RasterHeader& h) {
  return {{"upper left", h.LeftEdge, h.TopEdge, ""},
          {"lower left", h.LeftEdge, h.BottomEdge, ""},
          {"upper right", h.RightEdge, h.TopEdge, ""},
          {"lower right", h.RightEdge, h.BottomEdge, ""},
          {"center", (h.LeftEdge + h.RightEdge) / 2, (h.TopEdge + h.BottomEdge) / 2, ""}};
}

std::optional<std::string> ProjectionText(const std::string& path);

// The coordinate system GDAL sees, and the file it comes from: the
// .OMB.aux.xml's when it holds one, else the ".prj"'s.
struct Projection {
  std::string from;                 // the file
  std::optional<std::string> text;  // its text, when there is one
};
Projection ProjectionOf(const Report& r) {
  if (!r.aux.srs.empty()) return {r.aux.path, r.aux.srs};
  const std::string prj = DriverSideFile(r.file, ".prj");
  return {prj, ProjectionText(prj)};
}

// The coordinate system: its name and EPSG code, the file it comes from,
// and, where the build can say, the corners in longitude and latitude.
void PrintCoordinateSystem(const Report& r) {
  const Projection projection = ProjectionOf(r);
  if (!projection.text) {
    std::cout << "crs           none (" << projection.from << " not found)\n";
    return;
  }
  const std::string& text = *projection.text;
  const CoordinateSystem system = DescribeProjection(text);
  std::cout << "crs           " << (system.name.empty() ? "unnamed" : system.name);
  if (system.epsg) std::cout << " (EPSG:" << *system.epsg << ")";
  std::cout << ", from " << projection.from << "\n";
  std::vector<Corner> corners = CornersOf(r.header);
  LocateCorners(text, corners);
  if (corners.front().geographic.empty()) return;
  for (const Corner& c : corners) {
    std::string label = c.name;
    label.resize(14, ' ');
    std::cout << "  " << label << Number(c.x) << ", " << Number(c.y) << "  (" << c.geographic
              << ")\n";
  }
}

void PrintText(const Report& r) {
  const RasterHeader& h = r.header;
  std::cout << "file          " << r.file << "\n"
            << "cells         " << h.CellBits << "-bit\n"
            << "size          " << ColumnCount(h) << " columns x " << RowCount(h) << " rows\n"
            << "rows          " << h.FirstRow << " .. " << h.LastRow << "\n"
            << "columns       " << h.FirstColumn << " .. " << h.LastColumn << "\n"
            << "edges         left " << Number(h.LeftEdge) << "  top " << Number(h.TopEdge)
            << "  right " << Number(h.RightEdge) << "  bottom " << Number(h.BottomEdge) << "\n"
            << "cell size     " << Number(CellSize(h).width) << " x " << Number(CellSize(h).height)
            << "\n"
            << "values        min " << h.MinValue << "  max " << h.MaxValue << "  excluded "
            << h.ExcludedValue << "\n"
            << "row index     " << IndexText(r) << "\n"
            << "colour file   " << ColourText(r.colours) << "\n";
  if (!r.aux.colours.empty()) {
    std::cout << "colour table  " << r.aux.colours.size() << " entries, from " << r.aux.path
              << "\n";
  }
  PrintCoordinateSystem(r);
}

// The projection beside the raster, as an extraction copies it: its text,
// when it exists.
std::optional<std::string> ProjectionText(const std::string& path) {
  return SideFileText(Sources(), path);
}

// Well-known text, WKT 1 or 2, opens with a keyword and a bracket; the older
// keyword-per-line ".prj" form does not, and is no "wkt" to give a client.
bool IsWellKnownText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const size_t keyword = i;
  while (i < text.size() && (std::isupper(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
    ++i;
  }
  return i > keyword && i < text.size() && (text[i] == '[' || text[i] == '(');
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The colour table GDAL shows of the raster through the OMBA driver; within
// MinValue..MaxValue it is the one GDAL's EHdr driver makes of the
// extraction's ".clr".
nlohmann::ordered_json ColourTable(const std::vector<TableColour>& colours) {
  std::vector<std::array<int, 4>> entries;
  for (const TableColour& c : colours) {
    entries.push_back({c.red, c.green, c.blue, c.alpha});
  }
  nlohmann::ordered_json table;
  table["palette"] = "RGB";
  table["count"] = entries.size();
  table["entries"] = entries;
  return table;
}

// The raster as `gdalinfo -json` shows a raster, where the notions match,
// then what only this format has, under "omba".
void PrintJson(const Report& r) {
  const RasterHeader& h = r.header;
  const SourceCells cell = CellSize(h);
  const std::string prj = DriverSideFile(r.file, ".prj");
  const std::optional<std::string> prj_text = ProjectionText(prj);
  const Projection projection = ProjectionOf(r);
  // The .OMB.aux.xml's table, else the one of the extraction's ".clr".
  const bool own_table = !r.aux.colours.empty();
  const std::vector<TableColour> table =
      own_table ? r.aux.colours : ColourTableOf(r.colours.table, h);
  const bool palette = own_table || r.colours.entries > 0;

  nlohmann::ordered_json j;
  j["description"] = r.file;
  j["driverShortName"] = "OMBA";
  j["driverLongName"] = "OMBA raster";
  j["files"] = {r.file};
  if (r.colours.present) j["files"].push_back(r.colours.path);
  if (prj_text) j["files"].push_back(prj);
  if (!r.aux.path.empty()) j["files"].push_back(r.aux.path);
  j["size"] = {ColumnCount(h), RowCount(h)};
  if (projection.text && IsWellKnownText(*projection.text)) {
    j["coordinateSystem"] = {{"wkt", Trimmed(*projection.text)}};
  }
  j["geoTransform"] = {h.LeftEdge, cell.width, 0.0, h.TopEdge, 0.0, -cell.height};
  j["cornerCoordinates"] = {
      {"upperLeft", {h.LeftEdge, h.TopEdge}},
      {"lowerLeft", {h.LeftEdge, h.BottomEdge}},
      {"lowerRight", {h.RightEdge, h.BottomEdge}},
      {"upperRight", {h.RightEdge, h.TopEdge}},
      {"center", {(h.LeftEdge + h.RightEdge) / 2, (h.TopEdge + h.BottomEdge) / 2}}};

  nlohmann::ordered_json band;
  band["band"] = 1;
  band["block"] = {ColumnCount(h), 1};
  band["type"] = h.CellBits == 16 ? "UInt16" : "Byte";
  band["colorInterpretation"] = palette ? "Palette" : "Gray";
  // Stored bounds without mean and deviation: GDAL's "min" and "max".
  band["min"] = static_cast<double>(h.MinValue);
  band["max"] = static_cast<double>(h.MaxValue);
  if (ExcludedIsNoData(h)) band["noDataValue"] = static_cast<double>(h.ExcludedValue);
  if (palette) band["colorTable"] = ColourTable(table);
  j["bands"] = {band};

  nlohmann::ordered_json& own = j["omba"];
  own["cellBits"] = h.CellBits;
  own["firstRow"] = h.FirstRow;
  own["lastRow"] = h.LastRow;
  own["firstColumn"] = h.FirstColumn;
  own["lastColumn"] = h.LastColumn;
  own["leftEdge"] = h.LeftEdge;
  own["topEdge"] = h.TopEdge;
  own["rightEdge"] = h.RightEdge;
  own["bottomEdge"] = h.BottomEdge;
  own["cellWidth"] = cell.width;
  own["cellHeight"] = cell.height;
  own["minValue"] = h.MinValue;
  own["maxValue"] = h.MaxValue;
  own["excludedValue"] = h.ExcludedValue;
  own["rowIndex"] = {
      {"present", h.IndexRecord != 0}, {"record", h.IndexRecord}, {"usable", r.index_usable}};
  own["colourFile"] = {
      {"path", r.colours.path}, {"present", r.colours.present}, {"entries", r.colours.entries}};
  if (!r.colours.problem.empty()) own["colourFile"]["problem"] = r.colours.problem;
  // Where GDAL's view of the raster takes its colours and its coordinate
  // system from.
  if (palette) own["colourTableFrom"] = own_table ? r.aux.path : r.colours.path;
  if (projection.text) own["coordinateSystemFrom"] = projection.from;
  std::cout << j.dump(2) << "\n";
}

// A raster of another format is told as such, with the way to make one of
// it; anything else by `why`.
std::string NotOmba(const std::string& path, const std::string& why) {
  const std::string format = OtherRasterFormat(path);
  if (format.empty()) return why;
  return path + " is not an OMBA raster: GDAL reads it as " + format + "; omba pack " + path +
         " NAME.OMB makes an OMBA raster of it";
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  Report report;
  if (std::string why = UnreadableName(options.file); !why.empty()) {
    return ReportFailure("info", options.json, options.file, why);
  }
  std::string path;
  if (!Sources().FullPath(WithExtension(options.file, ".OMB", false), &path)) {
    return ReportFailure("info", options.json, options.file,
                         "the name " + options.file + " cannot be made a full path");
  }
  uint8_t bytes[kHeaderSize];
  int32_t got = 0;
  const Status read =
      Sources().ReadFileStart(path, OpenMode::kReadRaster, kHeaderSize, bytes, &got);
  if (!read.ok()) return ReportFailure("info", options.json, path, ReadFailure(path, read));
  if (got < kHeaderSize) {
    return ReportFailure(
        "info", options.json, path,
        NotOmba(path, path + " is not an OMBA raster: it holds " + std::to_string(got) +
                          " bytes, fewer than an OMBA header's 128"));
  }
  report.header = DecodeRasterHeader(bytes);
  NormaliseHeader(report.header);
  report.file = path;
  ProbeReader(path, report);
  if (!report.readable) {
    const bool served = report.problem.find("is truncated") != std::string::npos;
    return ReportFailure("info", options.json, path,
                         served ? report.problem : NotOmba(path, report.problem));
  }
  LookUpSideFiles(path, true);
  report.colours = ColourFileBeside(path);
  report.aux = ReadAuxXml(Sources(), path);
  if (options.json) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  return 0;
}

}  // namespace omba::cli
