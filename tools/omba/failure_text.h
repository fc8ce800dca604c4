// One wording for each kind of failure, whichever command meets it: the
// user's file is named, with the OS's words where the OS gave any, and a
// raster that ends early is called truncated, with the row where it ends.
// The reading core's sentences are kept for what they say best (a header
// this reader does not serve); these replace the host's older wordings,
// which the five exported functions keep.
#ifndef OMBA_TOOLS_OMBA_FAILURE_TEXT_H_
#define OMBA_TOOLS_OMBA_FAILURE_TEXT_H_

#include <string>

#include "port/status.h"

namespace omba::cli {

// "cannot open <path>: <the OS's words>".
std::string CannotOpen(const std::string& path, int os_error);

// Why the raster at `path` could not be read, from the reading core's
// `status`: CannotOpen for an open the OS refused ("cannot open <path>:
// <VSI's reason>" for one of GDAL's names that VSI refused for a reason of
// its own), "<path> is truncated: ..." when its rows end before the file
// does, else the core's sentence.
std::string ReadFailure(const std::string& path, const Status& status);

// "there is no folder <folder> to write <target> in" when the folder the
// full path `target` names is missing or is no folder; "" when it is one.
// Said before anything is staged there, so that it names the user's file.
std::string NoFolderFor(const std::string& target);

// "<path> is truncated: it ends inside row N (F bytes)" when reading the
// rows in sequence runs past the end of the file; "" otherwise.
std::string Truncation(const std::string& path);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_FAILURE_TEXT_H_
