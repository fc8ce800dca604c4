// `omba preview SRC OUT.png [--width N] [--ramp grey|terrain]`: a picture of
// the raster as an RGBA PNG. The cells are sampled as an extraction samples
// them (the whole raster at the picture's size), coloured as the
// extraction's colour map colours them, or by a ramp over
// MinValue..MaxValue; the no-data value is transparent.
#ifndef OMBA_TOOLS_OMBA_PREVIEW_COMMAND_H_
#define OMBA_TOOLS_OMBA_PREVIEW_COMMAND_H_

#include <string>

namespace omba::cli {

struct PreviewOptions {
  std::string source;
  std::string destination;
  int width = 1024;  // at most the raster's columns; the height keeps the aspect
  std::string ramp;  // "grey" or "terrain"; "" for the colour file, else by cell size
};

// Exit status 0 when the picture was written, 1 when the raster cannot be
// read or the picture written (nothing is then left), 2 for a width below 1.
int RunPreview(const PreviewOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_PREVIEW_COMMAND_H_
