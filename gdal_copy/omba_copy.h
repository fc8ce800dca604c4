// Writing an OMBA raster from any GDAL dataset of one 8- or 16-bit band: the
// ".OMB" through the OMBA writer, the colour file from the band's colour
// table, the ".prj" from its spatial reference, and the ".OMB.aux.xml" with
// the exact spatial reference and colour table where those two lose them.
// Shared by the driver's CreateCopy and Create and by `omba pack`, so that
// neither needs the other. docs/gdal.md says it for users.
//
// - What the format cannot hold is refused before anything is written, with
//   CPLError(CE_Failure, ..., "<what> : <why>; <what to do>"): more than one
//   band, a type other than Byte, UInt16 or Int16, a negative cell, a rotated
//   or not north-up geotransform, more than 32767 rows or columns. The advice
//   is the gdal_translate options that would make it fit.
// - The cells are read twice: once for their range (and the refusals that
//   need it), once to write them. The header is then complete before its
//   first byte goes out.
// - Every file is written under its staging name (port/staging_names.h) beside
//   its target and renamed into place only when all of them are complete; a
//   failure or a cancelled progress (CPLE_UserInterrupt) removes them, so no
//   partial file is ever left. A file too large for the reader's 32-bit
//   offsets is found while encoding and fails the same way.
// - No-data is what the reader calls an excluded value: one that lies outside
//   MinValue..MaxValue. The writer's rule decides it (writer_excluded.h): a
//   no-data the raster cannot keep as it is becomes the top value of the
//   cells, with a warning.
#ifndef OMBALIB_GDAL_COPY_OMBA_COPY_H_
#define OMBALIB_GDAL_COPY_OMBA_COPY_H_

#include <gdal_priv.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "writer/omba_writer.h"

namespace omba::gdal {

// The files a copy writes. The colour file and the projection are named by
// the caller, who knows under which names its readers look for them.
struct CopyTarget {
  std::string raster;      // the ".OMB"
  std::string colours;     // the colour file beside it
  std::string projection;  // the ".prj" beside it
};

struct CopyOptions {
  bool row_index = true;
  // Refuse, rather than warn about, a rewrite of no-data cells the rule
  // chooses (CreateCopy's strict flag).
  bool strict = false;
  // The excluded value, in place of the source band's no-data value; the
  // cells of that no-data, when it has one, are written as it.
  std::optional<uint32_t> excluded;
  GDALProgressFunc progress = nullptr;
  void* progress_data = nullptr;
  // The largest ".OMB" allowed; smaller only to show that path in tests.
  uint64_t largest_file = writer::kLargestFile;
  // Told of each staging file before it is created and once it is renamed
  // into place or removed: a program that removes its staging files when it
  // is interrupted (the tool) keeps them on its list.
  std::function<void(const std::string& staged)> staging_starts;
  std::function<void(const std::string& staged)> staging_ends;
};

// What was written, for the tool's report.
struct CopySummary {
  writer::Header header;
  int32_t rows = 0;
  int32_t columns = 0;
  uint64_t raster_bytes = 0;
  int colour_entries = 0;  // 0: no colour file written
  bool projection = false;
  bool georeferenced = false;  // false: the grid 0..columns, 0..rows was used
  bool exact_in_pam = false;   // the ".aux.xml" keeps the SRS or colours the others lose
  // The source's no-data that no cell holds, written as the excluded value.
  std::optional<double> replaced_nodata;
};

// Writes the copy; false after a CPLError(CE_Failure) when it could not, and
// then nothing of the target is left. Warnings go through CPLError as well.
bool CopyToRaster(GDALDataset& source, const CopyTarget& target, const CopyOptions& options,
                  CopySummary* summary);

// Refuses, through CPLError, a raster of this shape, which no OMBA raster
// can be; `band`, when given, lends its range to the advice on converting it.
bool CheckShape(int bands, GDALDataType type, int columns, int rows, GDALRasterBand* band);

// Staging names, as the writer's rule makes them: `target` staged by this
// process on this host, and the removal of those of the same target that a
// process of this host left when it ended without removing them (a SIGKILL,
// a power loss). A name on a /vsi file system is never cleaned.
std::string StagingPathFor(const std::string& target);
void RemoveStaleStaging(const std::string& target);

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_COPY_OMBA_COPY_H_
