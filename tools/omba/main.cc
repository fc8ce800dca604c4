// omba: inspect, check, extract and make OMBA rasters from the command line.
// Each subcommand lives in its own file; this one only parses arguments.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check_command.h"
#include "extract_command.h"
#include "info_command.h"
#include "pack_command.h"
#include "progress.h"
#include "sample_command.h"
#ifdef OMBA_HAVE_PREVIEW
#include "preview_command.h"
#endif

namespace {

using namespace omba::cli;

// Where the parser puts what the user typed. Each Add function binds options to these fields by
// reference, so the one object must stay in place, neither moved nor copied, from the Add calls
// until parsing is done; Run then hands the part that belongs to the chosen subcommand to its Run
// function.
struct Commands {
  InfoOptions info;
  ExtractOptions extract;
  CheckOptions check;
  PackOptions pack;
  // Holds the value of --excluded until Run passes it on. The 0 here does not mean that the option
  // was given.
  unsigned excluded = 0;
  // The opposite sense of c.pack.index, which Run sets from it.
  bool no_index = false;
  SampleOptions sample;
#ifdef OMBA_HAVE_PREVIEW
  PreviewOptions preview;
#endif
};

// The source of info, check, extract and preview.
#ifdef OMBA_PACK_WITH_GDAL
constexpr const char* kRaster =
    "the raster: a file, or a name GDAL reads (/vsicurl/URL, /vsis3/BUCKET/KEY, /vsizip/ZIP/NAME, "
    "...)";
#else
constexpr const char* kRaster = "the raster";
#endif

// Like the other Add functions, only declares: nothing runs until Run is called. The name given to
// add_subcommand must be the one Run asks got_subcommand for.
void AddInfo(CLI::App& app, Commands& c) {
  auto* cmd = app.add_subcommand("info", "Show a raster's header, row index and colour file");
  cmd->add_option("FILE", c.info.file,
                  std::string(kRaster) + " (\".OMB\" added when it has no extension)")
      ->required();
  cmd->add_flag("--json", c.info.json, "print one JSON object");
}

void AddExtract(CLI::App& app, Commands& c) {
  auto* cmd = app.add_subcommand(
      "extract",
      "Extract a window as a BIL image (raw cells, \".hdr\", \".clr\"), as GetImage does");
  cmd->add_option("SRC", c.extract.source, kRaster)->required();
  cmd->add_option("DST", c.extract.destination,
                  "the raw cell file; the \".hdr\" and \".clr\" take its name")
      ->required();
  // Takes exactly four numbers. With extra arguments off the option stops after the fourth, so SRC
  // and DST may also come after it. When it is absent the vector stays empty, which RunExtract
  // takes as the whole raster.
  cmd->add_option("--window", c.extract.window,
                  "LEFT TOP RIGHT BOTTOM in map units (cell edges); default: the whole raster")
      ->expected(4)
      ->allow_extra_args(false);
  cmd->add_option("--size", c.extract.size,
                  "COLS ROWS to write across the window; default: the raster's own cell size")
      ->expected(2)
      ->allow_extra_args(false);
  cmd->add_flag("--host-header", c.extract.host_header,
                "write the library's own \".hdr\" (whole-number ulxmap and ulymap, xdim and ydim "
                "to 3 decimals) instead of the grid to full precision");
  cmd->add_flag("--byteorder-keyword", c.extract.byteorder_keyword,
                "with --host-header: append \"byteorder I\" to the \".hdr\", for readers that "
                "assume big-endian cells");
}

void AddCheck(CLI::App& app, Commands& c) {
  auto* cmd = app.add_subcommand(
      "check", "Decode every row, in sequence and through the row index; exit 0 only if sound");
  cmd->add_option("FILE", c.check.file, kRaster)->required();
  cmd->add_flag("--json", c.check.json,
                "print one JSON object: the rows checked each way, the result, the first fault");
}

#ifdef OMBA_PACK_WITH_GDAL
// OMBA_PACK_WITH_GDAL also decides what BuiltWithGdal answers, so it must be set alike for both
// sources, or the help would promise names that the commands refuse.
constexpr const char* kPackSummary =
    "Make an OMBA raster from an 8- or 16-bit BIL image, or from any one-band 8- or 16-bit "
    "raster GDAL reads (GeoTIFF, ...)";
constexpr const char* kPackSource =
    "the BIL image, with its \".hdr\" (and \".clr\") beside it, or a raster GDAL reads (its "
    "no-data, colour table and spatial reference go along)";
#else
constexpr const char* kPackSummary = "Make an OMBA raster from an 8- or 16-bit BIL image";
constexpr const char* kPackSource = "the BIL image, with its \".hdr\" (and \".clr\") beside it";
#endif

void AddPack(CLI::App& app, Commands& c) {
  auto* cmd = app.add_subcommand("pack", kPackSummary);
  cmd->add_option("SRC", c.pack.source, kPackSource)->required();
  cmd->add_option("DST", c.pack.destination, "the raster to write, e.g. name.OMB")->required();
  cmd->add_flag("--no-index", c.no_index,
                "write no row index (by default one is appended, as the GDAL driver's copy does)");
  // The flag is still parsed, so old scripts do not fail on it, but Run overwrites the field it
  // sets: --index together with --no-index gives no index.
  cmd->add_flag(
      "--index", c.pack.index,
      "accepted for scripts written when the row index was not the default; does nothing");
  cmd->add_option("--excluded", c.excluded,
                  "the ExcludedValue (default: the image's nodata; else 0 for a BIL image, and "
                  "for a GDAL raster a value inside its range, so that none reads as no-data)");
}

void AddSample(CLI::App& app, Commands& c) {
  auto* cmd = app.add_subcommand(
      "sample",
      "Write a sample: elevation.OMB (16-bit), landcover.OMB (8-bit), landcover.clr and the "
      "\".prj\" of each");
  cmd->add_option("DIR", c.sample.folder, "the folder (made when missing)")->required();
  cmd->add_option("--utm-zone", c.sample.utm_zone,
                  "the UTM zone (WGS 84) of the grid, 1 to 60 and N or S, written as \".prj\" "
                  "beside each raster; default 33N (EPSG:32633)");
}

#ifdef OMBA_HAVE_PREVIEW
// Compiled under the same macro as the `preview` field, its test in Run and the call in main;
// these have to stay together.
void AddPreview(CLI::App& app, Commands& c) {
  auto* cmd = app.add_subcommand(
      "preview", "Draw the raster as an RGBA PNG, coloured by its colour file or a ramp");
  cmd->add_option("SRC", c.preview.source, kRaster)->required();
  cmd->add_option("OUT", c.preview.destination, "the PNG to write, e.g. name.png")->required();
  cmd->add_option("--width", c.preview.width,
                  "pixels across (default 1024, at most the raster's columns); the height "
                  "keeps the raster's rows to its columns");
  // A word other than these two is a parse error, so it ends with status 2 before RunPreview is
  // called.
  cmd->add_option("--ramp", c.preview.ramp,
                  "colour by a ramp over MinValue..MaxValue instead of the colour file: grey "
                  "(the default for 8-bit rasters without one) or terrain (for 16-bit ones)")
      ->check(CLI::IsMember({"grey", "terrain"}));
}
#endif

// Runs the one subcommand that was parsed and returns its exit status. It needs a parsed `app`,
// since got_subcommand tells what the command line held.
int Run(CLI::App& app, Commands& c) {
  if (app.got_subcommand("info")) return RunInfo(c.info);
  if (app.got_subcommand("extract")) return RunExtract(c.extract);
  if (app.got_subcommand("check")) return RunCheck(c.check);
#ifdef OMBA_HAVE_PREVIEW
  if (app.got_subcommand("preview")) return RunPreview(c.preview);
#endif
  if (app.got_subcommand("pack")) {
    // Counts the option instead of testing the value, because 0 is a value the user may ask for:
    // "--excluded 0" is passed on, while without the option c.pack.excluded keeps its default.
    if (app.get_subcommand("pack")->count("--excluded") > 0) c.pack.excluded = c.excluded;
    c.pack.index = !c.no_index;
    return RunPack(c.pack);
  }
  // Only sample is left, as the parser requires one subcommand and the others are tested above. A
  // new subcommand needs its own test before this line, or it would run as sample.
  return RunSample(c.sample);
}

// The exit statuses: 0 done, 1 failed, 2 not understood.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

std::vector<std::string> Subcommands(const CLI::App& app) {
  std::vector<std::string> names;
  // With a filter, CLI11 lists the declared subcommands; without one it would list those parsed,
  // which are none before parsing.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

// "a, b and c"
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The first name is tested before the last, so that a single name, which is both, gets no "
    // and " before it.
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

}  // namespace

// Declares the options and subcommands, turns away an unknown first word, parses, then runs. The
// order matters: the list of names is complete only after the Add calls, and the fields and
// `quiet` are filled only by parsing.
int main(int argc, char** argv) {
  // Named, so that the usage line says "omba" however the tool was started.
  CLI::App app{"omba: inspect, check, extract and make OMBA rasters (\".OMB\")", "omba"};
  // Options are "--name" on every platform: on Windows too, "/data/x.OMB" is a
  // name (rooted on the current drive), not an option. Set before the
  // subcommands, which inherit it.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "omba " OMBA_TOOL_VERSION " (OMBA library version 13)");
  app.require_subcommand(1);
  bool quiet = false;
  app.add_flag("--quiet,-q", quiet, "no progress and no notes: only data and failures");
  // Subcommands inherit this setting when they are added, so it too has to come before the Add
  // calls.
  app.fallthrough();  // --quiet after the subcommand too
  Commands commands;
  AddInfo(app, commands);
  AddExtract(app, commands);
  AddCheck(app, commands);
  AddPack(app, commands);
  AddSample(app, commands);
#ifdef OMBA_HAVE_PREVIEW
  AddPreview(app, commands);
#endif
  const std::vector<std::string> subcommands = Subcommands(app);
  // Catches a mistyped subcommand before the parser does, to answer with the list of names. A
  // first argument that starts with "-", or none, is left to the parser, which reports a missing
  // subcommand itself.
  if (argc > 1 && argv[1][0] != '-' &&
      std::find(subcommands.begin(), subcommands.end(), argv[1]) == subcommands.end()) {
    std::cerr << "omba: unknown subcommand \"" << argv[1] << "\"; the subcommands are "
              << Listed(subcommands) << " (omba --help)\n";
    return kUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Success is itself a ParseError in CLI11, so it must be caught first; otherwise --help would
    // end with status 2.
    return app.exit(e);  // --help or --version, printed
  } catch (const CLI::ParseError& e) {
    // The parser's own exit code is dropped, so that each parse error gives status 2.
    app.exit(e);  // the parser's sentence, on stderr
    return kUsage;
  }
  omba::cli::SetQuiet(quiet);
  try {
    // Exceptions derived from std::exception that a subcommand lets out become one line on stderr
    // and status 1.
    return Run(app, commands);
  } catch (const std::exception& e) {
    std::cerr << "omba: " << e.what() << "\n";
    return kFailed;
  }
}
