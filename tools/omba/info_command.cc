#include "info_command.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "hostapi/file_io.h"
#include "hostapi/header_probe.h"
#include "hostapi/raster_file.h"
#include "format/raster_header.h"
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

// Opens the raster the way GetImage does and positions on its first row,
// which loads the row index; the reader clears IndexRecord when the index
// proves unusable.
void ProbeReader(const std::string& file, Report& report) {
  FailureWatch watch;
  RasterFile raster;
  raster.name.Assign(MakeCountedString(file.c_str()), kNameCapacity);
  try {
    if (OpenRaster(raster)) {
      report.file = raster.name.str();
      if (SeekRow(raster, raster.header().FirstRow)) {
        report.readable = true;
        report.index_usable = raster.header().IndexRecord != 0;
      }
      if (raster.is_open()) CloseRaster(raster);
    }
  } catch (const IoError& error) {
    CloseAllFilesQuietly();
    report.problem = "I/O error " + std::to_string(error.code());
  }
  for (const std::string& message : watch.NewMessages()) {
    report.problem += (report.problem.empty() ? "" : "; ") + message;
  }
  if (auto note = LongNameNote(file); note && !report.readable) report.problem += "; " + *note;
}

double CellWidth(const RasterHeader& h) { return (h.RightEdge - h.LeftEdge) / ColumnCount(h); }
double CellHeight(const RasterHeader& h) { return (h.TopEdge - h.BottomEdge) / RowCount(h); }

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
            << "cell size     " << Number(CellWidth(h)) << " x " << Number(CellHeight(h)) << "\n"
            << "values        min " << h.MinValue << "  max " << h.MaxValue << "  excluded "
            << h.ExcludedValue << "\n"
            << "row index     " << IndexText(r) << "\n"
            << "colour file   " << ColourText(r.colours) << "\n";
  if (!r.readable) std::cout << "readable      no: " << r.problem << "\n";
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
  j["cell_width"] = CellWidth(h);
  j["cell_height"] = CellHeight(h);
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
  if (!r.readable) j["problem"] = r.problem;
  std::cout << j.dump(2) << "\n";
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  Report report;
  bool probed = false;
  try {
    probed = ProbeHeader(MakeCountedString(options.file.c_str()), &report.header);
  } catch (const IoError& error) {
    std::cerr << "omba: " << options.file << ": I/O error " << error.code() << "\n";
    return 1;
  }
  if (!probed) {
    std::cerr << "omba: " << options.file
              << ": no OMBA header (the file is missing, unreadable or shorter than 128 bytes)\n";
    if (auto note = LongNameNote(options.file)) std::cerr << *note << "\n";
    return 1;
  }
  report.file = LibraryFileName(options.file, ".OMB", false);
  ProbeReader(options.file, report);
  report.colours = InspectColourFile(options.file);
  if (options.json) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  return 0;
}

}  // namespace omba::cli
