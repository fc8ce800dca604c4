// The colour file the GDAL driver finds beside a raster (source_names.h's
// DriverSideFile), read as the reading core reads it, for the tool's reports
// and previews.
#ifndef OMBA_TOOLS_OMBA_COLOUR_FILE_BESIDE_H_
#define OMBA_TOOLS_OMBA_COLOUR_FILE_BESIDE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "format/colour_grammar.h"

namespace omba::cli {

struct ColourFileInfo {
  std::string path;
  bool present = false;            // the file exists
  int32_t entries = 0;             // entries the library loads from it
  std::vector<ColourEntry> table;  // those entries, sorted as the library keeps them
  std::string problem;             // why it cannot be read, when it cannot
};

// The colour file beside the raster at the full path `raster_path`, as the
// driver finds it and an extraction reads it.
ColourFileInfo ColourFileBeside(const std::string& raster_path);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_COLOUR_FILE_BESIDE_H_
