#include "pack_command.h"

#include <chrono>
#include <iostream>
#include <stdexcept>

#include "bil_source.h"
#include "failure_text.h"
#include "gdal_names.h"
#include "port/env.h"
#include "port/file_system.h"
#include "progress.h"
#include "reader/colour_file.h"
#include "removable_files.h"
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

writer::Header RasterHeaderFor(const BilHeader& bil) {
  writer::Header h = writer::GridHeader(bil.nrows, bil.ncols, static_cast<unsigned>(bil.nbits));
  h.left_edge = bil.LeftEdge();
  h.top_edge = bil.TopEdge();
  h.right_edge = bil.RightEdge();
  h.bottom_edge = bil.BottomEdge();
  writer::StampCreation(h, std::chrono::system_clock::now());
  return h;
}

// Counts every cell of the image, the first of the two passes over it.
writer::CellTally CountCells(const PackPaths& p, const BilHeader& bil, Progress& progress) {
  writer::CellTally tally(static_cast<unsigned>(bil.nbits));
  BilReader reader(p.image, bil);
  std::vector<uint16_t> cells;
  for (int32_t row = 0; row < bil.nrows; ++row) {
    reader.ReadRow(cells);
    for (const uint16_t c : cells) tally.Add(c);
    progress.Update(row + 1);
  }
  return tally;
}

// Encodes every row into `raster`, the cells the rule rewrites as the
// excluded value; `*index_record` is the record of the row index, 0 for none.
Status WriteRows(Env& env, const PackPaths& p, const std::string& raster, const BilHeader& bil,
                 const writer::Header& header, const writer::ExcludedChoice& choice,
                 bool with_index, Progress& progress, int32_t* index_record) {
  BilReader reader(p.image, bil);
  writer::RasterWriter out;
  std::unique_ptr<writer::RasterOutput> output;
  Status s = CreateRasterOutput(env, raster, &output);
  if (s.ok()) s = out.Open(std::move(output), header);
  if (!s.ok()) return s;
  std::vector<uint16_t> cells;
  for (int32_t row = 0; row < bil.nrows; ++row) {
    reader.ReadRow(cells);
    for (uint16_t& c : cells) c = static_cast<uint16_t>(choice.Written(c));
    if (s = out.AddRow(std::span<const uint16_t>(cells)); !s.ok()) return s;
    progress.Update(bil.nrows + row + 1);
  }
  s = out.Finish(with_index);
  if (with_index && s.code() == Status::Code::kInvalid) {
    std::cerr << "omba: pack: warning: " << s.message() << "; the raster has no row index\n";
    s = out.Finish(false);
  }
  *index_record = out.index_record();
  return s;
}

Status WriteColourFile(Env& env, const std::string& path,
                       const std::vector<ColourRecord>& records) {
  std::string text;
  for (const ColourRecord& r : records)
    text += writer::ColourFileLine(r.value, r.red, r.green, r.blue);
  return WriteTextFile(env, path, text);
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

int Pack(const PackOptions& o, Env& env) {
  const PackPaths p = ResolvePaths(o);
  const BilHeader bil = ParseBilHeader(ReadWholeFile(p.header), p.header);
  const uint32_t max_cell = bil.nbits == 16 ? 65535 : 255;
  if (o.excluded > max_cell) {
    throw std::runtime_error("--excluded " + std::to_string(*o.excluded) + " is beyond the " +
                             std::to_string(bil.nbits) + "-bit cells of " + p.image + " (0.." +
                             std::to_string(max_cell) + ")");
  }
  std::optional<std::vector<ColourRecord>> colours;
  if (Exists(p.colours)) colours = ParseColourMap(ReadWholeFile(p.colours), max_cell, p.colours);

  // Written under staging names beside the outputs and renamed into place
  // only once both are whole, so a failure leaves nothing new and touches
  // nothing old.
  StagedOutputs outputs(&env);
  const PackPaths staged{p.image, p.header, p.colours,
                         outputs.Stage(p.raster, "", StagedFiles::Role::kRaster),
                         outputs.Stage(p.raster_colours)};
  writer::Header header = RasterHeaderFor(bil);
  try {
    // The excluded value depends on every cell, and decides how the cells
    // are written: the image is read twice.
    Progress progress("packing", int64_t{bil.nrows} * 2);
    const writer::ExcludedChoice choice =
        writer::ChooseExcluded(CountCells(p, bil, progress), {bil.nodata, o.excluded, false});
    if (choice.refusal) {
      throw std::runtime_error("cannot pack " + p.image + ": " + choice.refusal->what + " : " +
                               choice.refusal->why);
    }
    for (const writer::ExcludedNote& note : choice.warnings) {
      std::cerr << "omba: pack: warning: " << p.image << ": " << note.what << " : " << note.why
                << "\n";
    }
    header.excluded_value = choice.excluded_value;
    header.min_value = choice.min_value;
    header.max_value = choice.max_value;
    Status s = WriteRows(env, p, staged.raster, bil, header, choice, o.index, progress,
                         &header.index_record);
    if (s.ok() && colours) s = WriteColourFile(env, staged.raster_colours, *colours);
    if (!colours) outputs.Skip(p.raster_colours);
    if (!s.ok()) throw std::runtime_error(outputs.Explain(s));
  } catch (const std::exception& error) {
    throw std::runtime_error(outputs.Explain(error.what()));
  }
  if (std::string why = outputs.Commit(); !why.empty()) {
    throw std::runtime_error("cannot put " + outputs.failed() + " in place: " + why);
  }
  // A colour file of an earlier raster of that name would colour this one.
  if (!colours) (void)env.RemoveFile(p.raster_colours);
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

int RunPack(const PackOptions& options, Env* env) {
  if (!BuiltWithGdal()) {
    for (const std::string* name : {&options.source, &options.destination}) {
      if (IsGdalName(*name)) {
        std::cerr << "omba: pack: " << LocalFilesOnly(*name) << "\n";
        return 1;
      }
    }
  }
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
  // A GDAL name as the target is written by the copy, through GDAL, which
  // checks its folder itself.
  const bool gdal_target = IsGdalName(options.destination);
  if (!gdal_target) {
    if (std::string why = NoFolderFor(NormalPath(options.destination)); !why.empty()) {
      std::cerr << "omba: pack: " << why << "\n";
      return 1;
    }
  }
  try {
#ifdef OMBA_PACK_WITH_GDAL
    if (gdal_target || !PacksAsBil(options)) return PackThroughGdal(options);
#endif
    return Pack(options, *env);
  } catch (const std::exception& error) {
    std::cerr << "omba: pack: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace omba::cli
