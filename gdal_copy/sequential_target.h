// A copy to a file system that writes only in sequence (/vsis3/, /vsigs/,
// /vsiaz/ and GDAL's other object stores): the raster's writer seeks back to
// finish its header and its side files are renamed into place, neither of
// which such a target allows. The copy is made whole in a local staging
// folder instead, then each file is sent in order, the raster last, so that
// it appears only with its side files; a failed upload removes every object
// this copy sent, and the staging folder goes in every case.
#ifndef OMBALIB_GDAL_COPY_SEQUENTIAL_TARGET_H_
#define OMBALIB_GDAL_COPY_SEQUENTIAL_TARGET_H_

#include <functional>
#include <string>

#include "omba_copy.h"

namespace omba::gdal {

// Whether the file system of `path` cannot seek while writing.
bool WritesOnlyInSequence(const std::string& path);

// Runs `copy` on a target of the same names in a new local folder (under
// CPL_TMPDIR, else TMPDIR, else /tmp), then sends what it wrote to `target`.
// Side files it did not write are removed from beside the target, as a copy
// in place does. False after a CPLError naming the target.
bool CopyThroughStaging(const CopyTarget& target,
                        const std::function<bool(const CopyTarget&)>& copy);

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_COPY_SEQUENTIAL_TARGET_H_
