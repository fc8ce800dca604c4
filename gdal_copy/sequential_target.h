// A copy to a file system that writes only in sequence (/vsis3/, /vsigs/,
// /vsiaz/ and GDAL's other object stores): the raster's writer seeks back to
// finish its header and its side files are renamed into place, neither of
// which such a target allows. The copy's staging (omba_copy.cc) writes each
// file in a local folder instead and, at its commit, sends them in order,
// the raster last, so that it appears only with its side files; a failed
// upload puts back the objects it replaced (port/staged_files.h).
#ifndef OMBALIB_GDAL_COPY_SEQUENTIAL_TARGET_H_
#define OMBALIB_GDAL_COPY_SEQUENTIAL_TARGET_H_

#include <string>

namespace omba::gdal {

// Whether the file system of `path` cannot seek while writing.
bool WritesOnlyInSequence(const std::string& path);

// A new local folder for the files staged for such a target (under
// CPL_TMPDIR, else TMPDIR, else /tmp); empty when none can be made.
std::string NewLocalStagingFolder();

// Sends the file `from` to `to` in order, either of them local; "" when
// done, else why not.
std::string SendFile(const std::string& from, const std::string& to);

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_COPY_SEQUENTIAL_TARGET_H_
