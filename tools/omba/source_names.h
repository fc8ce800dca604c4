// The names the tool reads rasters and their side files from. Built with
// GDAL, a name under /vsi (GDAL's virtual file systems: /vsicurl/, /vsis3/,
// /vsizip/, /vsimem/, ...) is read through VSI, and a raster on one of
// GDAL's network file systems through the GDAL driver's remote source, which
// fetches only the rows a read needs; any other name is a file of the OS.
// Without GDAL (omba.exe) every name is a file of the OS.
#ifndef OMBA_TOOLS_OMBA_SOURCE_NAMES_H_
#define OMBA_TOOLS_OMBA_SOURCE_NAMES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "extract/row_loop.h"
#include "gdal_names.h"
#include "port/env.h"

namespace omba::cli {

// The Env the tool reads through: GDAL's names opened for reading through
// VSI and left as typed (FullPath changes nothing in them), never written,
// and every other name handed to `base`. Without GDAL, `base` answers for
// every name.
std::unique_ptr<Env> SourceEnv(Env* base);
// The one over Env::Default(), for the commands that write through no Env
// of their own.
Env& Sources();

// Opens one of GDAL's names for reading through VSI; a name that is no file
// there fails as a missing file of the OS does (ENOENT), any other failure
// as "<path>: <VSI's reason>" without an OS error. Only with GDAL.
Status OpenGdalFile(const std::string& path, std::unique_ptr<RandomAccessFile>* file);

// How a reader of `path` gets its rows: over the network, fetched in
// batches of byte ranges through the GDAL driver's remote source; nullptr
// where they are read where they lie.
std::unique_ptr<RowSource> RowSourceFor(const std::string& path);

// Looks for the side files of the raster `raster` on the network (its
// .OMB.aux.xml, colour file and ".prj", with `upper_case` their ".CLR" and
// ".PRJ" names too) at once, each on a thread of its own: one round trip for
// all, where the reads that follow would take one each. GDAL keeps what it
// learns of each (there or not, and its bytes) for those reads. Does nothing
// for any other name, or without GDAL.
void LookUpSideFiles(const std::string& raster, bool upper_case = false);

// The side file beside `raster` with the extension `ext` (".clr", ".prj")
// that the GDAL driver reads, by the driver's own rule, for what the tool
// says of a raster (info, preview): the name in the case written, the one
// the library and so `extract` read, else the name in upper case where only
// that one exists (a case-sensitive file system or server); the first when
// neither does. Without GDAL, the library's name.
std::string DriverSideFile(const std::string& raster, const std::string& ext);

// Why an output may not be `name`, one of GDAL's names: the command writes
// files of this machine.
std::string WritesLocalFiles(const std::string& name);
// Why a source may not be `name`: one of GDAL's names in a build without
// GDAL (LocalFilesOnly); "" for any other name.
std::string UnreadableName(const std::string& name);

// The whole text of the side file `path` read through `env`, when it is a
// file that opens, of at most kLargestSideFile bytes (format/file_names.h).
std::optional<std::string> SideFileText(Env& env, const std::string& path);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_SOURCE_NAMES_H_
