/*
 * Draws a raster as an RGBA PNG no wider than the raster itself. The raster is opened first,
 * because its header decides the picture's size and the colour table, which holds one ready colour
 * per possible cell value. Draw then has the extraction code sample the cells and pass them line
 * by line to PictureRows, which looks up each colour and appends the row to the PNG. The PNG is
 * written under a staging name and put in place only after every row has succeeded and the file is
 * finished.
 */
#include "preview_command.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <span>
#include <vector>

#include "aux_xml.h"
#include "colour_file_beside.h"
#include "extract/extraction.h"
#include "extract/extraction_plan.h"
#include "extract/row_loop.h"
#include "failure_text.h"
#include "format/file_names.h"
#include "format/raster_header.h"
#include "png_file.h"
#include "port/env.h"
#include "port/file_system.h"
#include "port/float_env.h"
#include "port/threads.h"
#include "progress.h"
#include "reader/colour_file.h"
#include "reader/raster_reader.h"
#include "source_names.h"
#include "staged_outputs.h"

namespace omba::cli {
namespace {

using Rgba = std::array<uint8_t, 4>;

// Ramps from MinValue (t = 0) to MaxValue (t = 1), linear between stops.
struct Stop {
  // Strictly ascending within a ramp, since RampColour divides by the difference of two
  // neighbouring stops.
  double t;
  uint8_t red, green, blue;
};
constexpr Stop kGrey[] = {{0, 0, 0, 0}, {1, 255, 255, 255}};
// Lowland green through tan and brown to snow.
constexpr Stop kTerrain[] = {{0, 0, 97, 71},
                             {0.25, 92, 160, 80},
                             {0.5, 224, 210, 135},
                             {0.75, 150, 100, 60},
                             {1, 255, 255, 255}};

// Finds the first stop at or beyond t and mixes it with the one before; needs at least two stops.
// On kTerrain t = 0.6 falls between 0.5 and 0.75, so f = 0.4 and red is 224 - 74 * 0.4 = 194.4,
// stored as 194.
Rgba RampColour(std::span<const Stop> stops, double t) {
  // Without the clamp a value outside MinValue..MaxValue would extrapolate past the end stops, and
  // the channels could leave 0..255.
  t = std::clamp(t, 0.0, 1.0);
  size_t i = 1;
  while (i + 1 < stops.size() && t > stops[i].t) ++i;
  const Stop& a = stops[i - 1];
  const Stop& b = stops[i];
  const double f = (t - a.t) / (b.t - a.t);
  const auto mix = [f](uint8_t x, uint8_t y) {
    // The bytes are promoted to int before the subtraction, so a channel that falls between two
    // stops gives a negative difference, not a wrapped one.
    return static_cast<uint8_t>(std::lround(x + (y - x) * f));
  };
  return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), 255};
}

// The colour of every value a cell can hold.
class Colours {
 public:
  // As the extraction's colour map gives them: the colour file's colour, or
  // black for a value it does not name.
  static Colours FromTable(const std::vector<ColourEntry>& table, const RasterHeader& h) {
    Colours c(h);
    for (size_t v = 0; v < c.rgba_.size(); ++v) {
      const ColourEntry* e =
          FindColour(table.data(), table.data() + table.size(), static_cast<int32_t>(v));
      if (e != nullptr) c.rgba_[v] = {e->red, e->green, e->blue, 255};
    }
    // Comes after the colours are filled in, so that it overrides any colour the table gives the
    // no-data value.
    c.LeaveOutNoData(h);
    return c;
  }
  // As GDAL shows the .OMB.aux.xml's table: each entry with its opacity,
  // black for a value past its end.
  static Colours FromGdalTable(const std::vector<TableColour>& table, const RasterHeader& h) {
    Colours c(h);
    // Entries beyond what a cell can hold are ignored; values beyond the table keep the
    // constructor's opaque black.
    for (size_t v = 0; v < std::min(table.size(), c.rgba_.size()); ++v) {
      c.rgba_[v] = {table[v].red, table[v].green, table[v].blue, table[v].alpha};
    }
    c.LeaveOutNoData(h);
    return c;
  }
  // The ramp's ends at MinValue and MaxValue; values beyond take the ends.
  static Colours FromRamp(std::span<const Stop> stops, const RasterHeader& h) {
    Colours c(h);
    const double span = static_cast<double>(h.MaxValue) - h.MinValue;
    for (size_t v = 0; v < c.rgba_.size(); ++v) {
      // With MinValue 100 and MaxValue 300, the value 150 gives t = 0.25. When both are equal
      // there is no span to divide by: values below take the first stop, the rest the last.
      const double t =
          span > 0 ? (static_cast<double>(v) - h.MinValue) / span : (v < h.MinValue ? 0.0 : 1.0);
      c.rgba_[v] = RampColour(stops, t);
    }
    c.LeaveOutNoData(h);
    return c;
  }
  const Rgba& operator[](uint32_t value) const { return rgba_[value]; }

 private:
  // One entry for each value of the cell type, so a cell read from the raster indexes the table
  // without a bounds check.
  explicit Colours(const RasterHeader& h)
      : rgba_(h.CellBits == 16 ? 65536 : 256, Rgba{0, 0, 0, 255}) {}
  // An excluded value inside MinValue..MaxValue keeps its colour. One too large for the table,
  // such as 300 with 8-bit cells, is skipped, as no cell can hold it.
  void LeaveOutNoData(const RasterHeader& h) {
    if (ExcludedIsNoData(h) && h.ExcludedValue < rgba_.size())
      rgba_[h.ExcludedValue] = {0, 0, 0, 0};
  }

  std::vector<Rgba> rgba_;
};

struct Picture {
  int32_t width;
  int32_t height;
};

// At most as wide as the raster; as high as keeps its rows to its columns.
Picture PictureSize(int width, const RasterHeader& h) {
  const int64_t columns = ColumnCount(h), rows = RowCount(h);
  const int64_t w = std::min<int64_t>(width, columns);
  // Adding columns / 2 rounds to the nearest row: 1000 x 333 cells at width 100 give (33300 + 500)
  // / 1000 = 33. The minimum of 1 keeps a very wide, low raster from ending up with no rows; 64
  // bits hold the product.
  const int64_t height = std::max<int64_t>(1, (rows * w + columns / 2) / columns);
  return {static_cast<int32_t>(w), static_cast<int32_t>(height)};
}

// How the cells are coloured, and the words for it.
struct Colouring {
  Colours colours;
  std::string text;
};

// A named ramp overrides both colour tables. With none named, the first non-empty table wins, and
// without one the cell size picks the ramp.
Colouring ChooseColours(const PreviewOptions& o, const RasterHeader& h, const std::string& raster) {
  const std::string range =
      " over " + std::to_string(h.MinValue) + ".." + std::to_string(h.MaxValue);
  if (o.ramp.empty()) {
    // The .OMB.aux.xml's table first, as the driver shows it.
    const AuxXml aux = ReadAuxXml(Sources(), raster);
    if (!aux.colours.empty()) {
      return {Colours::FromGdalTable(aux.colours, h),
              "colours of " + aux.path + " (" + std::to_string(aux.colours.size()) + " entries)"};
    }
    const ColourFileInfo file = ColourFileBeside(raster);
    if (!file.table.empty()) {
      return {Colours::FromTable(file.table, h),
              "colours of " + file.path + " (" + std::to_string(file.entries) + " entries)"};
    }
  }
  // Any name other than "terrain" ends in the grey ramp; no name gives terrain for 16-bit cells
  // and grey for 8-bit ones.
  const bool terrain = o.ramp == "terrain" || (o.ramp.empty() && h.CellBits == 16);
  if (terrain) return {Colours::FromRamp(kTerrain, h), "terrain ramp" + range};
  return {Colours::FromRamp(kGrey, h), "grey ramp" + range};
}

// Each line of cells coloured and added to the picture.
class PictureRows final : public RowTaker {
 public:
  // `colours` and `png` are kept by reference and must outlive this object. The row buffer is
  // allocated once and reused for each line.
  PictureRows(bool sixteen_bit, const Colours& colours, const Picture& picture, PngFile& png)
      : sixteen_bit_(sixteen_bit),
        colours_(colours),
        png_(png),
        rgba_(static_cast<size_t>(picture.width) * 4),
        progress_("previewing", picture.height) {}
  Taker kind() const override { return Taker::kWrites; }
  // `cells` must hold one picture width of cells. AddRow is given no row number, so the lines have
  // to arrive from the top down, each once.
  Status Take(int32_t line, const uint8_t* cells) override {
    for (size_t i = 0; i < rgba_.size() / 4; ++i) {
      // 16-bit cells are low byte first, joined by hand so that the host's byte order does not
      // matter: bytes 0x34, 0x12 give 0x1234.
      const uint32_t value =
          sixteen_bit_ ? cells[2 * i] | uint32_t{cells[2 * i + 1]} << 8 : cells[i];
      std::copy_n(colours_[value].begin(), 4, rgba_.begin() + static_cast<ptrdiff_t>(4 * i));
    }
    progress_.Update(line + 1);
    // A PNG failure is returned as a Status, with the PNG's own reason as its message.
    return png_.AddRow(rgba_.data()) ? Status::Ok() : Status::Invalid(png_.error());
  }

 private:
  const bool sixteen_bit_;
  const Colours& colours_;
  PngFile& png_;
  std::vector<uint8_t> rgba_;
  Progress progress_;
};

// Samples the raster into the picture row by row, through the extraction's
// own plan and row loop.
Status Draw(RasterReader& reader, RowSource* fetched, const Picture& picture,
            const Colours& colours, PngFile& png) {
  const RasterHeader h = reader.header();
  ExtendedPrecisionScope precision;
  MapBounds bounds{h.LeftEdge, h.TopEdge, h.RightEdge, h.BottomEdge};
  const ExtractionPlan plan = PlanExtraction(h, bounds, picture.width, picture.height);
  // The PNG and the row buffer are already sized for `picture`, so a plan with other dimensions
  // cannot be drawn into them.
  if (plan.refused || plan.written.columns != picture.width ||
      plan.written.rows != picture.height) {
    return Status::Invalid("the raster's edges leave no picture of " +
                           std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                           " pixels");
  }
  PictureRows rows(plan.sixteen_bit, colours, picture, png);
  RowBytes* bytes = nullptr;
  // A null `fetched` means the reader was opened directly; `bytes` then stays null.
  if (fetched != nullptr) {
    if (Status s = fetched->Bytes(reader, &bytes); !s.ok()) return s;
  }
  uint64_t others = 0;
  Status s = ReadRows(reader, RowRequest::Of(plan, h), rows,
                      {.most_threads = DefaultWorkerThreads(), .bytes = bytes}, &others);
  // Finished only when every row went in; after a failure the PngFile destructor just closes the
  // incomplete file.
  if (s.ok() && !png.Finish()) s = Status::Invalid(png.error());
  return s;
}

// Returns the exit status so that callers can report and leave in one statement; the refused width
// is the case that passes 2.
int Fail(const std::string& why, int status = 1) {
  std::cerr << "omba: preview: " << why << "\n";
  return status;
}

}  // namespace

int RunPreview(const PreviewOptions& o) {
  if (o.width < 1) {
    return Fail(
        "the width " + std::to_string(o.width) + " is refused: a picture is at least 1 pixel wide",
        2);
  }
  if (std::string why = UnreadableName(o.source); !why.empty()) return Fail(why);
  if (IsGdalName(o.destination)) {
    return Fail(BuiltWithGdal() ? WritesLocalFiles(o.destination) : LocalFilesOnly(o.destination));
  }
  std::string raster, destination;
  if (!Sources().FullPath(WithExtension(o.source, ".OMB", false), &raster)) {
    return Fail("the name " + o.source + " cannot be made a full path");
  }
  if (!Env::Default()->FullPath(o.destination, &destination)) {
    return Fail("the name " + o.destination + " cannot be made a full path");
  }
  RasterReader reader;
  // Null when the raster needs no row source of its own; the reader then opens it through
  // Sources().
  const std::unique_ptr<RowSource> fetched = RowSourceFor(raster);
  if (Status s = fetched ? fetched->Open(reader, raster) : reader.Open(Sources(), raster);
      !s.ok()) {
    return Fail(ReadFailure(raster, s));
  }
  if (std::string why = RefusedOutput(destination, {raster, ColourFilePathFor(raster)});
      !why.empty()) {
    return Fail(why);
  }
  LookUpSideFiles(raster, true);
  const Picture picture = PictureSize(o.width, reader.header());
  const Colouring colouring = ChooseColours(o, reader.header(), raster);
  StagedOutputs outputs;
  const std::string staged = outputs.Stage(destination);
  Status s;
  {
    // The inner scope closes the file before it is renamed or abandoned, also when drawing failed
    // and Finish was not reached.
    PngFile png;
    s = png.Create(staged, static_cast<uint32_t>(picture.width),
                   static_cast<uint32_t>(picture.height))
            ? Draw(reader, fetched.get(), picture, colouring.colours, png)
            : Status::Invalid(png.error());
  }
  // Nothing is committed after a failed drawing, so a picture already at the destination is not
  // replaced by a partial one.
  const std::string error = s.ok() ? outputs.Commit() : "";
  if (!s.ok() || !error.empty()) {
    // Corrupt data is a fault of the raster and is reported under its name; other failures are
    // worded by the staged outputs.
    if (!s.ok())
      return Fail(s.code() == Status::Code::kCorrupt ? ReadFailure(raster, s)
                                                     : outputs.Explain(s.message()));
    return Fail("cannot put " + destination + " in place: " + error);
  }
  if (!Quiet())
    std::cout << "wrote   " << destination << ": " << picture.width << " x " << picture.height
              << " pixels of " << reader.columns() << " x " << reader.rows() << " cells, "
              << colouring.text << "\n";
  return 0;
}

}  // namespace omba::cli
