// GDAL's names for files that are no files of the OS: "/vsis3/bucket/x.OMB",
// "/vsicurl/http://...", "/vsizip/a.zip/x.OMB", "/vsimem/x". A build with
// GDAL reads and writes them through GDAL's file systems; a build without
// it (omba.exe, the no-GDAL build) refuses them in one sentence, the same
// for every command.
#ifndef OMBA_TOOLS_OMBA_GDAL_NAMES_H_
#define OMBA_TOOLS_OMBA_GDAL_NAMES_H_

#include <string>

namespace omba::cli {

// True when `name` begins with one of GDAL's file-system prefixes: "/vsi",
// a lower-case name, then "/" ("/vsis3/", "/vsicurl/", "/vsimem/", ...).
bool IsGdalName(const std::string& name);

// True when this omba was built with GDAL, so that GDAL's names are read
// (and, for `omba pack`, written).
bool BuiltWithGdal();

// The sentence a build without GDAL gives for a GDAL name, naming it as the
// user typed it: "<name>: this omba is built without GDAL and reads and
// writes local files only".
std::string LocalFilesOnly(const std::string& name);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_GDAL_NAMES_H_
