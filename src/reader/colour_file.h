// A raster's colour file read through an Env: the whole file, parsed by the
// format's grammar into its sorted table. Keeps nothing between calls.
#ifndef OMBALIB_READER_COLOUR_FILE_H_
#define OMBALIB_READER_COLOUR_FILE_H_

#include <string>
#include <vector>

#include "format/colour_grammar.h"
#include "port/env.h"
#include "port/status.h"

namespace omba {

// The colour file of the raster at `raster_path`: ".clr" in place of its
// extension.
std::string ColourFilePathFor(const std::string& raster_path);

// Reads the colour file at `path` into `entries` (sorted, at most 12000).
// kCannotOpen when it is missing or cannot be opened; kCorrupt when it holds
// a malformed number.
Status ReadColourFile(Env& env, const std::string& path, std::vector<ColourEntry>* entries);

}  // namespace omba

#endif  // OMBALIB_READER_COLOUR_FILE_H_
