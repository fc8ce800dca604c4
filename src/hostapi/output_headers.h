// The two text files beside the raw cell file: the ".hdr" header that tells
// a reader how to read the raw file, and the ".clr" colour map built from the
// colour file that accompanies the source raster.
#ifndef OMBALIB_HOSTAPI_OUTPUT_HEADERS_H_
#define OMBALIB_HOSTAPI_OUTPUT_HEADERS_H_

#include <cstdint>

#include "extract/extraction_plan.h"
#include "format/raster_header.h"
#include "hostapi/colour_table_file.h"
#include "hostapi/counted_string.h"
#include "hostapi/input_guard.h"
#include "hostapi/output_files.h"

namespace omba {

// Writes the destination's ".hdr". False when it cannot be created or is an
// input.
bool WriteHeaderFile(TextOutFile& file, const HostString& destination, const ExtractionPlan& plan,
                     const InputGuard& inputs);

// Writes the destination's ".clr" when the source has a colour file with
// entries. True when written or not needed; false when it cannot be created
// or would replace an input, such as the very colour file it was read from.
bool WriteColourMap(ColourTableFile& table, TextOutFile& file, const HostString& source,
                    const HostString& destination, const RasterHeader& header,
                    const InputGuard& inputs);

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_OUTPUT_HEADERS_H_
