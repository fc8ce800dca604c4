#include "extract_command.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "aux_xml.h"
#include "extract/colour_table.h"
#include "extract/extraction.h"
#include "extract/extraction_plan.h"
#include "failure_text.h"
#include "format/file_names.h"
#include "format/raster_header.h"
#include "format/text_forms.h"
#include "number_text.h"
#include "ombalib/ombalib.h"
#include "port/env.h"
#include "port/file_system.h"
#include "port/float_env.h"
#include "progress.h"
#include "reader/colour_file.h"
#include "reader/raster_reader.h"
#include "removable_files.h"
#include "source_names.h"
#include "staged_outputs.h"

namespace omba::cli {
namespace {

// What the call is asked to do, settled before it is made.
struct Request {
  MapBounds bounds{};
  int32_t columns = 0;
  int32_t rows = 0;
};

// The header when the source is a usable raster; the request's defaults and
// the expected size come from it, while the extraction reports everything else.
Status ProbeSource(Env& env, const std::string& raster, RasterHeader* header) {
  RasterReader reader;
  if (Status s = reader.Open(env, raster); !s.ok()) return s;
  *header = reader.header();
  (void)reader.Close();
  return Status::Ok();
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
    // The window at the raster's own cell size, its edges moved to the
    // nearest cell edges of the source (as gdal_translate -projwin does), so
    // the output keeps the source's grid; never 0 by 0, which would ask for
    // the whole raster as one cell.
    ExtendedPrecisionScope precision;
    const SourceCells cell = SourceCellSize(h);
    const auto snap = [](double edge, double origin, double step) {
      return origin + std::round((edge - origin) / step) * step;
    };
    if (!o.window.empty()) {
      r.bounds.left = snap(r.bounds.left, h.LeftEdge, cell.width);
      r.bounds.right = snap(r.bounds.right, h.LeftEdge, cell.width);
      r.bounds.top = snap(r.bounds.top, h.TopEdge, cell.height);
      r.bounds.bottom = snap(r.bounds.bottom, h.TopEdge, cell.height);
    }
    r.columns = CellsAcross(r.bounds.right - r.bounds.left, cell.width);
    r.rows = CellsAcross(r.bounds.top - r.bounds.bottom, cell.height);
  }
  return r;
}

// Why a window cannot be asked for as given, or "".
std::string BadWindow(const ExtractOptions& o) {
  if (o.window.empty()) return "";
  const std::string given = Number(o.window[0]) + " " + Number(o.window[1]) + " " +
                            Number(o.window[2]) + " " + Number(o.window[3]);
  for (double edge : o.window) {
    if (!std::isfinite(edge)) return "the window " + given + " has an edge that is not a number";
  }
  if (!(o.window[0] < o.window[2]) || !(o.window[3] < o.window[1])) {
    return "the window " + given +
           " is inverted or empty: give LEFT TOP RIGHT BOTTOM with LEFT < RIGHT and "
           "BOTTOM < TOP";
  }
  return "";
}

// The size GetImage will write: its own plan.
struct Expected {
  MapBounds asked;
  MapBounds edges;  // the raster's
  MapBounds clipped;
  WrittenSize written;
  bool counts_refused;  // a count of 0 or less, other than both 0
};
Expected ExpectedOutput(const Request& r, const RasterHeader& h) {
  ExtendedPrecisionScope precision;
  Expected e{r.bounds, {h.LeftEdge, h.TopEdge, h.RightEdge, h.BottomEdge}, r.bounds, {0, 0}, false};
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

// Appends "byteorder I" to the library's header, read and written again
// whole through `env`, which can remove the file while it is written: ""
// when done, else the OS's words.
std::string AppendByteOrderKeyword(Env& env, const std::string& header_path) {
  std::string text;
  std::string failed = ReadThrough(env, header_path, &text);
  // The line end the library's own lines use.
  return failed.empty() ? WriteThrough(env, header_path, text + "byteorder I\r\n") : failed;
}

std::string WindowText(const MapBounds& b) {
  return "left " + Number(b.left) + "  top " + Number(b.top) + "  right " + Number(b.right) +
         "  bottom " + Number(b.bottom);
}

void PrintWritten(const ExtractOptions& o, const ExtractionResult& r) {
  auto keys = ReadHeaderFile(r.header);
  const std::string bits = keys.count("nbits") ? keys["nbits"] : "8";
  std::cout << "wrote   " << r.raw << ": " << keys["ncols"] << " columns x " << keys["nrows"]
            << " rows of " << bits << "-bit cells, " << FileSize(r.raw).value_or(0) << " bytes\n"
            << "header  " << r.header
            << (!o.host_header        ? " (the grid to full precision, byteorder I)"
                : o.byteorder_keyword ? " (the host's, with \"byteorder I\")"
                                      : " (the host's)")
            << "\n"
            << "colours ";
  if (!r.colour_map.empty()) {
    std::cout << r.colour_map << ", " << CountLines(r.colour_map) << " entries\n";
  } else {
    std::cout << "none (the source has no colour file with entries)\n";
  }
  std::cout << "cells   " << keys["xdim"] << " x " << keys["ydim"]
            << " map units, upper-left cell centred on " << keys["ulxmap"] << ", " << keys["ulymap"]
            << "\n"
            << "window  " << WindowText(r.bounds) << "\n";
  if (bits == "16" && o.host_header && !o.byteorder_keyword && !Quiet()) {
    std::cerr << "note    the cells are little-endian and the header names no byte order;\n"
                 "        readers that then assume big-endian (GDAL does) need "
                 "--byteorder-keyword\n";
  }
}

// Why a request that the plan refuses writes nothing.
std::string RefusalReason(const ExtractOptions& o, const Expected& e) {
  if (e.counts_refused) {
    return "the size " + std::to_string(o.size[0]) + " x " + std::to_string(o.size[1]) +
           " is refused: both counts must be positive (0 0 asks for the whole raster as one cell)";
  }
  const MapBounds asked =
      o.window.empty() ? e.asked : MapBounds{o.window[0], o.window[1], o.window[2], o.window[3]};
  return "the window " + WindowText(asked) + " lies outside the raster, whose edges are " +
         WindowText(e.edges) + ": it leaves no cell to write";
}

// An extraction holds one output row and a column table in memory, and
// writes the whole output: refused before anything is written when either
// would not fit.
constexpr int64_t kMostRowMemory = int64_t{512} << 20;

std::string TooBig(const ExtractOptions& o, const Expected& e, const RasterHeader& h,
                   int64_t bytes) {
  const int64_t cell = h.CellBits == 16 ? 2 : 1;
  // The row itself, its slack and planes, and 4 bytes of column table per cell.
  const int64_t row_memory = int64_t{e.written.columns} * (3 * cell + 4);
  if (row_memory > kMostRowMemory) {
    return "an output row of " + std::to_string(e.written.columns) + " cells would need " +
           std::to_string(row_memory >> 20) + " MiB of memory; at most " +
           std::to_string(kMostRowMemory >> 20) + " MiB is allowed (ask for fewer columns)";
  }
  std::string folder;
  const std::optional<uint64_t> space = FreeSpace(o.destination, &folder);
  if (space && static_cast<uint64_t>(bytes) > *space) {
    return "the output needs " + std::to_string(bytes) + " bytes and " + folder + " has " +
           std::to_string(*space) + " bytes free";
  }
  return "";
}

// The ".hdr" that GIS tools read literally: the centre of the upper-left
// cell and the cell size to full precision, the byte order, and the excluded
// value as no-data when it lies outside the values the raster holds.
std::string PreciseHeader(const ExtractionPlan& p, const RasterHeader& h) {
  const Extended half = 0.5L;
  const double ulx = static_cast<double>(Extended{p.window.left} + p.cells.width * half);
  const double uly = static_cast<double>(Extended{p.window.top} - p.cells.height * half);
  std::string text = "nrows " + std::to_string(p.written.rows) + "\r\nncols " +
                     std::to_string(p.written.columns) + "\r\n";
  if (p.sixteen_bit) text += "nbits 16\r\n";
  text += "byteorder I\r\n";
  text += "ulxmap " + Number(ulx) + "\r\nulymap " + Number(uly) + "\r\n";
  text += "xdim " + Number(p.cells.width) + "\r\nydim " + Number(p.cells.height) + "\r\n";
  if (ExcludedIsNoData(h)) {
    text += "nodata " + std::to_string(h.ExcludedValue) + "\r\n";
  }
  return text;
}

// How far, in cells, the library's own ".hdr" places the grid from where it
// is: whole-number ulxmap and ulymap, xdim and ydim to 3 decimals, the
// difference growing across the image.
double HostHeaderDrift(const ExtractionPlan& p) {
  const auto drift = [](double origin, double cell, int32_t cells) {
    const double rounded_origin = std::nearbyint(origin);
    const double rounded_cell = std::round(cell * 1000) / 1000;
    const double far =
        std::abs((rounded_origin + rounded_cell * (cells - 1)) - (origin + cell * (cells - 1)));
    return std::max(std::abs(rounded_origin - origin), far) / std::abs(cell);
  };
  const double ulx = p.window.left + p.cells.width / 2;
  const double uly = p.window.top - p.cells.height / 2;
  return std::max(drift(ulx, p.cells.width, p.written.columns),
                  drift(uly, -p.cells.height, p.written.rows));
}

// The files an extraction leaves: written under staging names beside them
// and renamed into place only when the whole extraction succeeded, so that a
// failure leaves nothing new and touches nothing old.
struct Outputs {
  std::string raw, header, colours, projection, aux;
};

Outputs OutputsFor(const std::string& destination) {
  return {destination, WithExtension(destination, ".hdr", true),
          WithExtension(destination, ".clr", true), WithExtension(destination, ".prj", true),
          destination + ".aux.xml"};
}

// The ".clr" of the source's own colour table (the .OMB.aux.xml's), for the
// values the library's colour map lists: the excluded value outside
// MinValue..MaxValue, and each value of that range whose entry is not
// transparent, an opaque black too, which the host's rule leaves out.
std::string ColourMapOfTable(const std::vector<TableColour>& table, const RasterHeader& h) {
  std::string text;
  const auto line = [&](uint32_t v) {
    const TableColour c = v < table.size() ? table[v] : TableColour{0, 0, 0, 0};
    for (const int n : {static_cast<int>(v), int{c.red}, int{c.green}, int{c.blue}}) {
      text += FormatInteger(n, 4);
    }
    text += "\r\n";
  };
  const uint32_t excluded = h.ExcludedValue;
  if (excluded < h.MinValue) line(excluded);
  for (uint32_t v = h.MinValue; v <= h.MaxValue && h.MaxValue >= h.MinValue; ++v) {
    if (v < table.size() && table[v].alpha != 0) line(v);
  }
  if (excluded > h.MaxValue && (h.CellBits == 16 || excluded < 256)) line(excluded);
  return text;
}

// Why the outputs cannot be written where asked, or "" when they can.
std::string RefusedDestination(const std::string& raster, const Outputs& out) {
  if (std::string why = NoFolderFor(out.raw); !why.empty()) return why;
  const std::vector<std::string> inputs = {raster, ColourFilePathFor(raster)};
  for (const std::string* name : {&out.raw, &out.header, &out.colours, &out.projection, &out.aux}) {
    if (std::string why = RefusedOutput(*name, inputs); !why.empty()) return why;
  }
  return "";
}

}  // namespace

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int Fail(int status, const std::string& why) {
  std::cerr << "omba: extract: " << why << "\n";
  return status;
}

// The extraction's failure as the tool words it, from its kind and the file
// it concerns: the user's files named, never a staging name.
std::string Explained(const Status& s, const std::string& raster, const StagedOutputs& outputs) {
  const std::string file = outputs.Explain(s.path());
  switch (s.code()) {
    case Status::Code::kCannotOpen:
      if (s.path() == raster) return ReadFailure(raster, s);
      if (s.os_error() != 0) return "cannot create " + file + ": " + ErrorText(s.os_error());
      break;
    case Status::Code::kShortWrite:
      return "cannot write " + file + ": the disk is full";
    case Status::Code::kCorrupt:
      return ReadFailure(raster, s);
    case Status::Code::kOutOfMemory:
      return "there is not enough memory to read " + raster;
    default:
      break;
  }
  return outputs.Explain(s.message());
}

}  // namespace

int RunExtract(const ExtractOptions& o, Env* env) {
  if (std::string why = BadWindow(o); !why.empty()) return Fail(kUsage, why);
  if (!o.size.empty() && !(o.size[0] == 0 && o.size[1] == 0) &&
      (o.size[0] <= 0 || o.size[1] <= 0)) {
    return Fail(kUsage, "the size " + std::to_string(o.size[0]) + " x " +
                            std::to_string(o.size[1]) +
                            " is refused: both counts must be positive (0 0 asks for the whole "
                            "raster as one cell)");
  }
  if (std::string why = UnreadableName(o.source); !why.empty()) return Fail(kFailed, why);
  if (IsGdalName(o.destination)) {
    return Fail(kFailed,
                BuiltWithGdal() ? WritesLocalFiles(o.destination) : LocalFilesOnly(o.destination));
  }
  // The source and its side files may be GDAL's names; the outputs are not.
  const std::unique_ptr<Env> sources = SourceEnv(env);
  std::string raster;  // the source's full path
  if (!sources->FullPath(WithExtension(o.source, ".OMB", false), &raster)) {
    return Fail(kFailed, "the name " + o.source + " cannot be made a full path");
  }
  RasterHeader header;
  const Status probe = ProbeSource(*sources, raster, &header);
  // GDAL keeps what its first open of a name met, so a second open cannot
  // tell why: its reason is this one's.
  if (probe.code() == Status::Code::kCannotOpen && IsGdalName(raster)) {
    return Fail(kFailed, ReadFailure(raster, probe));
  }
  const bool probed = probe.ok();
  LookUpSideFiles(raster);
  const Request request = MakeRequest(o, probed, header);
  int64_t bytes = 0;  // for the progress
  if (probed) {
    const Expected e = ExpectedOutput(request, header);
    if (e.counts_refused || e.written.columns < 1 || e.written.rows < 1) {
      return Fail(kFailed, RefusalReason(o, e));
    }
    bytes = int64_t{e.written.columns} * e.written.rows * (header.CellBits == 16 ? 2 : 1);
    if (std::string why = TooBig(o, e, header, bytes); !why.empty()) return Fail(kFailed, why);
  }
  std::string destination;
  if (!env->FullPath(o.destination, &destination)) {
    return Fail(kFailed, "the name " + o.destination + " cannot be made a full path");
  }
  const Outputs final_names = OutputsFor(destination);
  if (std::string why = RefusedDestination(raster, final_names); !why.empty()) {
    return Fail(kFailed, why);
  }
  // The library names the header and the colour map after the raw cells'
  // staging name.
  StagedOutputs outputs(env);
  const Outputs staged = OutputsFor(StagingName(destination));
  outputs.Stage(final_names.raw, staged.raw, StagedFiles::Role::kRaster);
  outputs.Stage(final_names.header, staged.header);
  outputs.Stage(final_names.colours, staged.colours);
  outputs.Stage(final_names.projection, staged.projection);
  // The source's own colour table and exact coordinate system, where its
  // .OMB.aux.xml keeps them, outside the host's files: the colour table in
  // the ".clr", the coordinate system in the cells' ".aux.xml", which GDAL
  // reads only where no ".prj" lies beside them.
  const AuxXml aux = o.host_header ? AuxXml{} : ReadAuxXml(*sources, raster);
  const std::string aux_text = AuxXmlText(aux.srs, aux.srs_mapping);
  const std::string staged_aux = aux_text.empty() ? "" : outputs.Stage(final_names.aux);
  const std::unique_ptr<RowSource> fetched = RowSourceFor(raster);
  const ExtractionRequest call{raster,          staged.raw,   request.bounds,
                               request.columns, request.rows, fetched.get()};
  ExtractionResult result;
  Status s;
  {
    FileGrowthProgress progress("extracting", call.destination, bytes);
    ExtendedPrecisionScope precision;
    s = ExtractWindow(*sources, call, &result);
  }
  std::string why;  // why the output cannot be put in place
  if (s.ok() && !probed && (o.window.empty() || o.size.empty())) {
    // The first read failed and the extraction's succeeded: its output
    // answers the request without the source's defaults, not the user's.
    why = "cannot read " + raster + ": " +
          (probe.os_error() != 0 ? ErrorText(probe.os_error()) : probe.message());
  }
  if (s.ok() && why.empty()) {
    if (!o.host_header) {
      if (std::string failed =
              WriteRemovableFile(staged.header, PreciseHeader(result.plan, header));
          !failed.empty()) {
        why = "cannot write " + final_names.header + ": " + failed;
      }
    } else if (o.byteorder_keyword) {
      if (std::string failed = AppendByteOrderKeyword(*env, staged.header); !failed.empty()) {
        why = "cannot write " + final_names.header + ": " + failed;
      }
    }
  }
  const std::string table_map = aux.colours.empty() ? "" : ColourMapOfTable(aux.colours, header);
  if (s.ok() && why.empty() && !table_map.empty()) {
    if (std::string failed = WriteRemovableFile(staged.colours, table_map); !failed.empty()) {
      why = "cannot write " + final_names.colours + ": " + failed;
    }
    result.colour_map = staged.colours;
  }
  if (s.ok() && why.empty() && !aux_text.empty()) {
    if (std::string failed = WriteRemovableFile(staged_aux, aux_text); !failed.empty()) {
      why = "cannot write " + final_names.aux + ": " + failed;
    }
  }
  // The source's projection goes with the cells.
  const std::string projection = WithExtension(raster, ".prj", true);
  const std::optional<std::string> projection_text =
      IsGdalName(projection) ? SideFileText(*sources, projection) : std::nullopt;
  const bool has_projection =
      aux_text.empty() && (IsGdalName(projection) ? projection_text.has_value()
                                                  : KindOf(projection) == FileKind::kFile);
  if (s.ok() && why.empty() && has_projection) {
    std::string text;
    std::string copy = projection_text ? "" : ReadThrough(*sources, projection, &text);
    if (copy.empty()) copy = WriteThrough(*env, staged.projection, projection_text.value_or(text));
    if (!copy.empty()) {
      why = "cannot copy " + projection + " to " + final_names.projection + ": " + copy;
    }
  }
  if (result.colour_map.empty()) outputs.Skip(final_names.colours);
  if (!has_projection) outputs.Skip(final_names.projection);
  if (s.ok() && why.empty()) {
    if (std::string commit = outputs.Commit(); !commit.empty()) {
      why = "cannot put " + outputs.failed() + " in place: " + commit;
    }
  }
  if (!s.ok()) return Fail(kFailed, Explained(s, raster, outputs));
  if (!why.empty()) return Fail(kFailed, why);
  // A colour map left from an earlier extraction would show these cells in
  // its colours; unless it is the source's own colour file, with no entries.
  if (result.colour_map.empty() && !SameFile(final_names.colours, ColourFilePathFor(raster))) {
    RemoveFile(final_names.colours);
  }
  if (!has_projection) RemoveFile(final_names.projection);
  // An earlier extraction's coordinate system would be read as these cells'.
  if (aux_text.empty()) RemoveFile(final_names.aux);
  if (o.host_header && !Quiet()) {
    if (const double cells = HostHeaderDrift(result.plan); cells > 0.01) {
      std::cerr << "note    the host's header places the grid up to " << Number(cells)
                << " cells from where it is (whole-number ulxmap and ulymap, xdim and ydim to "
                   "3 decimals)\n";
    }
  }
  result.raw = final_names.raw;
  result.header = final_names.header;
  if (!result.colour_map.empty()) result.colour_map = final_names.colours;
  if (!Quiet()) {
    PrintWritten(o, result);
    if (!aux_text.empty())
      std::cout << "crs     " << final_names.aux << ", from " << aux.path << "\n";
  }
  return 0;
}

}  // namespace omba::cli
