#include "extract_command.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "hostapi/file_io.h"
#include "hostapi/header_probe.h"
#include "format/raster_header.h"
#include "extract/extraction_plan.h"
#include "port/float_env.h"
#include "library_bridge.h"
#include "number_text.h"
#include "ombalib/ombalib.h"
#include "progress.h"

namespace omba::cli {
namespace {

// What the call is asked to do, settled before it is made.
struct Request {
  MapBounds bounds{};
  int32_t columns = 0;
  int32_t rows = 0;
};

// The header when the source is a usable raster; the request's defaults and
// the expected size come from it, while GetImage itself reports everything else.
bool ProbeSource(const std::string& source, RasterHeader* header) {
  try {
    return ProbeHeader(MakeCountedString(source.c_str()), header) && HasUsableCellBits(*header);
  } catch (const IoError&) {
    return false;
  }
}

int32_t CellsAcross(double extent, double cell) {
  const double n = std::round(extent / cell);
  return std::isfinite(n) && n >= 1 ? (n < 32767 ? static_cast<int32_t>(n) : 32767) : 1;
}

Request MakeRequest(const ExtractOptions& o, bool probed, const RasterHeader& h) {
  Request r;
  if (!o.window.empty()) {
    r.bounds = {o.window[0], o.window[1], o.window[2], o.window[3]};
  } else if (probed) {
    r.bounds = {h.LeftEdge, h.TopEdge, h.RightEdge, h.BottomEdge};
  }
  if (!o.size.empty()) {
    r.columns = o.size[0];
    r.rows = o.size[1];
  } else if (probed) {
    // The window at the raster's own cell size; never 0 by 0, which would
    // ask for the whole raster as one cell.
    ExtendedPrecisionScope precision;
    const SourceCells cell = SourceCellSize(h);
    r.columns = CellsAcross(r.bounds.right - r.bounds.left, cell.width);
    r.rows = CellsAcross(r.bounds.top - r.bounds.bottom, cell.height);
  }
  return r;
}

// The size GetImage will write: its own plan.
struct Expected {
  MapBounds clipped;
  WrittenSize written;
  bool counts_refused;  // a count of 0 or less, other than both 0
};
Expected ExpectedOutput(const Request& r, const RasterHeader& h) {
  ExtendedPrecisionScope precision;
  Expected e{r.bounds, {0, 0}, false};
  e.counts_refused = !(r.columns == 0 && r.rows == 0) && (r.columns <= 0 || r.rows <= 0);
  if (e.counts_refused) return e;
  e.written = PlanExtraction(h, e.clipped, r.columns, r.rows).written;
  return e;
}

std::map<std::string, std::string> ReadHeaderFile(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value) keys[key] = value;
  }
  return keys;
}

int CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

void AppendByteOrderKeyword(const std::string& header_path) {
  std::ofstream out(header_path, std::ios::binary | std::ios::app);
  out << "byteorder I\r\n";  // the line end the library's own lines use
}

std::string WindowText(const MapBounds& b) {
  return "left " + Number(b.left) + "  top " + Number(b.top) + "  right " + Number(b.right) +
         "  bottom " + Number(b.bottom);
}

void PrintWritten(const ExtractOptions& o, const MapBounds& bounds, bool colour_written) {
  const std::string raw = LibraryFileName(o.destination, "", false);
  const std::string hdr = LibraryFileName(o.destination, ".hdr", true);
  const std::string clr = LibraryFileName(o.destination, ".clr", true);
  auto keys = ReadHeaderFile(hdr);
  const std::string bits = keys.count("nbits") ? keys["nbits"] : "8";
  std::error_code error;
  const auto bytes = std::filesystem::file_size(raw, error);
  std::cout << "wrote   " << raw << ": " << keys["ncols"] << " columns x " << keys["nrows"]
            << " rows of " << bits << "-bit cells, " << (error ? 0 : bytes) << " bytes\n"
            << "header  " << hdr << (o.byteorder_keyword ? " (with \"byteorder I\")" : "") << "\n"
            << "colours ";
  if (colour_written) {
    std::cout << clr << ", " << CountLines(clr) << " entries\n";
  } else {
    std::cout << "none (the source has no colour file with entries)\n";
  }
  std::cout << "cells   " << keys["xdim"] << " x " << keys["ydim"]
            << " map units, upper-left cell centred on " << keys["ulxmap"] << ", "
            << keys["ulymap"] << "\n"
            << "window  " << WindowText(bounds) << "\n";
  if (bits == "16" && !o.byteorder_keyword) {
    std::cout << "note    the cells are little-endian and the header names no byte order;\n"
                 "        readers that then assume big-endian (GDAL does) need "
                 "--byteorder-keyword\n";
  }
}

// GetImage fails without a message for a window that leaves nothing to
// write, a colour file it cannot read and a raw file it cannot create.
std::string UnrecordedReason(const ExtractOptions& o, bool probed, const Expected& e) {
  if (!probed) return "the source is not a usable raster";
  if (e.counts_refused) {
    return "the size " + std::to_string(o.size[0]) + " x " + std::to_string(o.size[1]) +
           " is refused: both counts must be positive (0 0 asks for the whole raster as one cell)";
  }
  if (e.written.columns < 1 || e.written.rows < 1) {
    return "the window leaves no cell to write (" + std::to_string(e.written.columns) +
           " columns x " + std::to_string(e.written.rows) + " rows once clipped to " +
           WindowText(e.clipped) + ")";
  }
  const ColourFileInfo colours = InspectColourFile(o.source);
  if (!colours.problem.empty()) return "the colour file " + colours.path + " " + colours.problem;
  return "the raw file " + LibraryFileName(o.destination, "", false) + " could not be written";
}

void PrintFailure(const ExtractOptions& o, const FailureWatch& watch, bool probed,
                  const Expected& expected) {
  std::cerr << "omba: extraction failed\n";
  const auto messages = watch.NewMessages();
  for (const std::string& message : messages) std::cerr << "  " << message << "\n";
  if (messages.empty()) {
    std::cerr << "  " << UnrecordedReason(o, probed, expected) << "\n";
  } else {
    std::cerr << "  (error " << watch.NewErrorCode() << ")\n";
  }
  for (const std::string* name : {&o.source, &o.destination}) {
    if (auto note = LongNameNote(*name)) std::cerr << *note << "\n";
  }
}

}  // namespace

int RunExtract(const ExtractOptions& o) {
  RasterHeader header;
  const bool probed = ProbeSource(o.source, &header);
  Request request = MakeRequest(o, probed, header);
  const Expected expected = probed ? ExpectedOutput(request, header) : Expected{};
  const bool colour_written = probed && InspectColourFile(o.source).entries > 0;

  FailureWatch watch;
  int32_t result;
  {
    const WrittenSize& w = expected.written;
    const int64_t bytes = w.columns < 1 || w.rows < 1
                              ? 0
                              : int64_t{w.columns} * w.rows * (header.CellBits == 16 ? 2 : 1);
    FileGrowthProgress progress("extracting", LibraryFileName(o.destination, "", false), bytes);
    result = GetImage(o.source.c_str(), o.destination.c_str(), &request.bounds, request.columns,
                      request.rows);
  }
  if (result == 0) {
    PrintFailure(o, watch, probed, expected);
    return 1;
  }
  if (o.byteorder_keyword) AppendByteOrderKeyword(LibraryFileName(o.destination, ".hdr", true));
  PrintWritten(o, request.bounds, colour_written);
  return 0;
}

}  // namespace omba::cli
