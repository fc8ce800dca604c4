#include "pack_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "bil_source.h"
#include "failure_text.h"
#include "platform.h"
#include "port/env.h"
#include "progress.h"
#include "reader/colour_file.h"
#include "staged_outputs.h"
#include "writer/omba_writer.h"
#ifdef OMBA_PACK_WITH_GDAL
#include "pack_gdal_source.h"
#endif

namespace omba::cli {
namespace {

struct PackPaths {
  std::string image, header, colours;  // the BIL side
  std::string raster, raster_colours;  // the OMBA side
};

PackPaths ResolvePaths(const PackOptions& o) {
  PackPaths p;
  p.image = o.source;
  p.header = BesideImage(o.source, ".hdr");
  p.colours = BesideImage(o.source, ".clr");
  if (!Exists(p.colours) && Exists(BesideImage(o.source, ".CLR"))) {
    p.colours = BesideImage(o.source, ".CLR");
  }
  p.raster = o.destination;
  p.raster_colours = ColourFilePathFor(NormalPath(o.destination));
  if (SameFile(p.raster, p.image) || SameFile(p.raster, p.header)) {
    throw std::runtime_error(p.raster + " would replace the image it is packed from");
  }
  if (Exists(p.colours) && SameFile(p.raster_colours, p.colours)) {
    throw std::runtime_error(p.raster_colours + " (0..999) would replace the image's colour map " +
                             p.colours + " (0..255); give the raster another name");
  }
  return p;
}

// The range of the cells, the no-data value's left out.
struct Statistics {
  std::optional<uint32_t> nodata;
  uint32_t min = UINT32_MAX;  // of every cell
  uint32_t max = 0;
  uint32_t other_min = UINT32_MAX;  // of the cells other than the no-data value
  uint32_t other_max = 0;
  void Add(const std::vector<uint16_t>& cells) {
    for (uint16_t c : cells) {
      min = std::min<uint32_t>(min, c);
      max = std::max<uint32_t>(max, c);
      if (c == nodata) continue;
      other_min = std::min<uint32_t>(other_min, c);
      other_max = std::max<uint32_t>(other_max, c);
    }
  }
  bool others_empty() const { return other_min > other_max; }
};

// ExcludedValue, MinValue and MaxValue once every cell is known, as the GDAL
// copy chooses them (see pack_command.h).
void ChooseExcluded(const Statistics& s, bool asked, const std::string& image, writer::Header& h) {
  if (!s.nodata) {
    h.min_value = static_cast<uint16_t>(s.min);
    h.max_value = static_cast<uint16_t>(s.max);
    h.excluded_value = static_cast<uint16_t>(s.max - s.min >= 2 ? s.min + 1 : s.min);
    return;
  }
  const auto n = static_cast<uint16_t>(*s.nodata);
  h.excluded_value = n;
  if (s.others_empty()) {
    h.min_value = n == 0 ? 1 : n;
    h.max_value = n == 0 ? 0 : static_cast<uint16_t>(n - 1);
    return;
  }
  h.min_value = static_cast<uint16_t>(s.other_min);
  h.max_value = static_cast<uint16_t>(s.other_max);
  if (!asked && s.other_min < n && n < s.other_max) {
    throw std::runtime_error(
        "cannot pack " + image + ": its no-data value " + std::to_string(n) +
        " lies between its smallest and largest other cells (" + std::to_string(s.other_min) +
        " and " + std::to_string(s.other_max) +
        "), where an OMBA raster's excluded value reads back as a value; give --excluded N: an "
        "N outside that range that no cell holds keeps no-data, one inside it makes none");
  }
}

writer::Header RasterHeaderFor(const BilHeader& bil) {
  writer::Header h = writer::GridHeader(bil.nrows, bil.ncols, static_cast<unsigned>(bil.nbits));
  h.left_edge = bil.LeftEdge();
  h.top_edge = bil.TopEdge();
  h.right_edge = bil.RightEdge();
  h.bottom_edge = bil.BottomEdge();
  writer::StampCreation(h, std::chrono::system_clock::now());
  return h;
}

// Encodes every row into `raster`; returns the record of the row index, 0
// for none.
int32_t WriteRows(const PackPaths& p, const std::string& raster, const BilHeader& bil,
                  const writer::Header& header, bool with_index, Statistics& stats) {
  BilReader reader(p.image, bil);
  writer::RasterWriter out;
  out.Open(raster, header);
  std::vector<uint16_t> cells;
  {
    Progress progress("packing", bil.nrows);
    for (int32_t row = 0; row < bil.nrows; ++row) {
      reader.ReadRow(cells);
      stats.Add(cells);
      out.AddRow(std::span<const uint16_t>(cells));
      progress.Update(row + 1);
    }
  }
  if (!with_index) return out.Finish(false);
  try {
    return out.Finish(true);
  } catch (const std::runtime_error& error) {
    std::string why = error.what();
    if (why.starts_with("omba_writer: ")) why.erase(0, 13);
    std::cerr << "omba: pack: warning: " << why << "; the raster has no row index\n";
    return out.Finish(false);
  }
}

// The statistics are known only once every row is read, so the header is
// written again at the end, with the index record that Finish settled.
void RewriteHeader(const std::string& path, const writer::Header& header) {
  const auto bytes = writer::EncodeHeader(header);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path + ": " + ErrorText(errno));
}

void WriteColourFile(const std::string& path, const std::vector<ColourRecord>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const ColourRecord& r : records)
    out << writer::ColourFileLine(r.value, r.red, r.green, r.blue);
  if (!out.flush()) throw std::runtime_error("cannot write " + path + ": " + ErrorText(errno));
}

void PrintPacked(const PackPaths& p, const BilHeader& bil, const writer::Header& h,
                 std::optional<size_t> colours) {
  std::cout << "packed  " << AbsolutePath(p.raster) << ": " << bil.ncols << " columns x "
            << bil.nrows << " rows of " << bil.nbits << "-bit cells, "
            << FileSize(p.raster).value_or(0) << " bytes\n"
            << "values  " << h.min_value << " .. " << h.max_value << ", " << h.excluded_value
            << " excluded\n"
            << "index   "
            << (h.index_record ? "at record " + std::to_string(h.index_record) : "none") << "\n"
            << "colours ";
  if (colours) {
    std::cout << p.raster_colours << ": " << *colours << " entries on the 0..999 scale, from "
              << p.colours << "\n";
  } else {
    std::cout << "none (no " << p.colours << ")\n";
  }
}

int Pack(const PackOptions& o) {
  const PackPaths p = ResolvePaths(o);
  const BilHeader bil = ParseBilHeader(ReadWholeFile(p.header), p.header);
  const uint32_t max_cell = bil.nbits == 16 ? 65535 : 255;
  const std::optional<uint32_t> nodata = o.excluded ? o.excluded : bil.nodata;
  if (nodata > max_cell) {
    throw std::runtime_error("--excluded " + std::to_string(*nodata) + " is beyond the " +
                             std::to_string(bil.nbits) + "-bit cells of " + p.image + " (0.." +
                             std::to_string(max_cell) + ")");
  }
  std::optional<std::vector<ColourRecord>> colours;
  if (Exists(p.colours)) colours = ParseColourMap(ReadWholeFile(p.colours), max_cell, p.colours);

  // Written under staging names beside the outputs and renamed into place
  // only once both are whole, so a failure leaves nothing new and touches
  // nothing old.
  StagedOutputs outputs;
  const PackPaths staged{p.image, p.header, p.colours, outputs.Stage(p.raster),
                         outputs.Stage(p.raster_colours)};
  writer::Header header = RasterHeaderFor(bil);
  try {
    Statistics stats{nodata};
    header.index_record = WriteRows(p, staged.raster, bil, header, o.index, stats);
    ChooseExcluded(stats, o.excluded.has_value(), p.image, header);
    RewriteHeader(staged.raster, header);
    if (colours) {
      WriteColourFile(staged.raster_colours, *colours);
    } else {
      outputs.Skip(p.raster_colours);
    }
  } catch (const std::exception& error) {
    throw std::runtime_error(outputs.Explain(error.what()));
  }
  if (std::string why = outputs.Commit(); !why.empty()) {
    throw std::runtime_error("cannot put " + p.raster + " in place: " + why);
  }
  // A colour file of an earlier raster of that name would colour this one.
  if (!colours) RemoveFile(p.raster_colours);
  if (!Quiet()) {
    PrintPacked(p, bil, header, colours ? std::optional(colours->size()) : std::nullopt);
  }
  return 0;
}

#ifdef OMBA_PACK_WITH_GDAL
// A BIL image is packed here, as it always was; with GDAL, so is every other
// raster GDAL reads: one without a ".hdr" beside it, or one that GDAL knows
// as another format despite a ".hdr" (a GeoTIFF beside a stray one, an ENVI
// image).
bool PacksAsBil(const PackOptions& o) {
  return Exists(BesideImage(o.source, ".hdr")) && !GdalReadsAnotherFormat(o.source);
}
#endif

}  // namespace

int RunPack(const PackOptions& options) {
  // A name that GDAL reads but that is no file of the OS (/vsizip/...,
  // NETCDF:"f.nc":v) is GDAL's; any other the OS cannot open is refused
  // with the OS's reason.
  if (const int error = OpenError(options.source); error != 0) {
#ifdef OMBA_PACK_WITH_GDAL
    const bool gdal_reads = GdalReadsAnotherFormat(options.source);
#else
    const bool gdal_reads = false;
#endif
    if (!gdal_reads) {
      std::cerr << "omba: pack: " << CannotOpen(options.source, error) << "\n";
      return 1;
    }
  }
  if (std::string why = NoFolderFor(NormalPath(options.destination)); !why.empty()) {
    std::cerr << "omba: pack: " << why << "\n";
    return 1;
  }
  try {
#ifdef OMBA_PACK_WITH_GDAL
    if (!PacksAsBil(options)) return PackThroughGdal(options);
#endif
    return Pack(options);
  } catch (const std::exception& error) {
    std::cerr << "omba: pack: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace omba::cli
