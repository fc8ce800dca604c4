#include "info_command.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "extract/extraction_geometry.h"
#include "format/file_names.h"
#include "format/raster_header.h"
#include "port/env.h"
#include "port/float_env.h"
#include "reader/raster_reader.h"
#include "library_bridge.h"
#include "number_text.h"

namespace omba::cli {
namespace {

struct Report {
  std::string file;
  RasterHeader header;  // as probed: the file's own IndexRecord
  bool readable = false;
  std::string problem;  // why the reader refuses it
  bool index_usable = false;
  ColourFileInfo colours;
};

// Opens the raster through the reading core and positions on its first row,
// which loads the row index; the reader clears IndexRecord when the index
// proves unusable.
void ProbeReader(const std::string& path, Report& report) {
  RasterReader reader;
  Status s = reader.Open(*Env::Default(), path);
  if (s.ok()) s = reader.SeekRow(reader.header().FirstRow);
  if (s.ok()) {
    report.readable = true;
    report.index_usable = reader.has_row_index();
  } else {
    report.problem = s.message();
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
}

void PrintJson(const Report& r) {
  const RasterHeader& h = r.header;
  nlohmann::ordered_json j;
  j["file"] = r.file;
  j["cell_bits"] = h.CellBits;
  j["columns"] = ColumnCount(h);
  j["rows"] = RowCount(h);
  j["first_row"] = h.FirstRow;
  j["last_row"] = h.LastRow;
  j["first_column"] = h.FirstColumn;
  j["last_column"] = h.LastColumn;
  j["left_edge"] = h.LeftEdge;
  j["top_edge"] = h.TopEdge;
  j["right_edge"] = h.RightEdge;
  j["bottom_edge"] = h.BottomEdge;
  j["cell_width"] = CellSize(h).width;
  j["cell_height"] = CellSize(h).height;
  j["min_value"] = h.MinValue;
  j["max_value"] = h.MaxValue;
  j["excluded_value"] = h.ExcludedValue;
  j["row_index"] = {{"present", h.IndexRecord != 0},
                    {"record", h.IndexRecord},
                    {"usable", r.readable && r.index_usable}};
  j["colour_file"] = {{"path", r.colours.path},
                      {"present", r.colours.present},
                      {"entries", r.colours.entries}};
  if (!r.colours.problem.empty()) j["colour_file"]["problem"] = r.colours.problem;
  j["readable"] = r.readable;
  std::cout << j.dump(2) << "\n";
}

// A raster that cannot be read: one sentence on stderr and, with --json,
// an error object on stdout; no header field as if it meant anything.
int Refuse(const InfoOptions& options, const std::string& path, const std::string& why) {
  std::cerr << "omba: " << why << "\n";
  if (options.json) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["error"] = why;
    std::cout << j.dump(2) << "\n";
  }
  return 1;
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  Report report;
  std::string path;
  if (!Env::Default()->FullPath(WithExtension(options.file, ".OMB", false), &path)) {
    return Refuse(options, options.file, options.file + ": the name cannot be made a full path");
  }
  uint8_t bytes[kHeaderSize];
  int32_t got = 0;
  const Status read =
      Env::Default()->ReadFileStart(path, OpenMode::kReadRaster, kHeaderSize, bytes, &got);
  if (!read.ok() || got < kHeaderSize) {
    return Refuse(options, path,
                  path + ": no OMBA header (" +
                      (read.ok() ? std::string("the file is shorter than 128 bytes")
                                 : read.message()) +
                      ")");
  }
  report.header = DecodeRasterHeader(bytes);
  NormaliseHeader(report.header);
  report.file = path;
  ProbeReader(path, report);
  if (!report.readable) return Refuse(options, path, report.problem);
  report.colours = InspectColourFile(path);
  if (options.json) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  return 0;
}

}  // namespace omba::cli
