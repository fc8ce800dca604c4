// An extraction through the reading core: the files GetImage writes, byte for
// byte, from and to paths of any length, with failures given back as a
// Status naming the file it concerns, for the caller to word. Keeps no
// state between calls.
#ifndef OMBALIB_EXTRACT_EXTRACTION_H_
#define OMBALIB_EXTRACT_EXTRACTION_H_

#include <cstdint>
#include <string>

#include "extract/extraction_plan.h"
#include "extract/row_loop.h"
#include "ombalib/ombalib.h"
#include "port/env.h"
#include "port/status.h"

namespace omba {

struct ExtractionRequest {
  std::string source;       // the raster (".OMB" added when the name has no extension)
  std::string destination;  // the raw cells; ".hdr" and ".clr" in place of its extension
  MapBounds bounds{};
  int32_t columns = 0;  // both 0: the whole raster as one cell
  int32_t rows = 0;
  // The raster's rows fetched before they are decoded; nullptr: the raster
  // is opened through the Env and read where it lies.
  RowSource* fetched = nullptr;
};

struct ExtractionResult {
  std::string raster;  // full paths
  std::string raw;
  std::string header;
  std::string colour_map;  // empty when the source has no colour file with entries
  MapBounds bounds{};      // the window clipped to the raster
  ExtractionPlan plan{};
};

// Writes the header, the colour map when the source's colour file has
// entries, then the raw cells, one write per output row. kCannotOpen for the
// raster or an output the OS refused, kShortWrite for a full disk, kInvalid
// when the request leaves nothing to write or an output would replace an
// input; the reader's failures as it gives them.
// Must run under an ExtendedPrecisionScope, as the geometry needs it.
Status ExtractWindow(Env& env, const ExtractionRequest& request, ExtractionResult* result);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_EXTRACTION_H_
