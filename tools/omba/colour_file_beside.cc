/*
 * Reads the colour file the driver would pick for a raster and sorts the outcome into loaded
 * entries, a plain absence, or a problem worded for the user.
 */
#include "colour_file_beside.h"

#include <cerrno>

#include "port/env.h"
#include "port/file_system.h"
#include "reader/colour_file.h"
#include "source_names.h"

namespace omba::cli {

ColourFileInfo ColourFileBeside(const std::string& raster_path) {
  ColourFileInfo info;
  info.path = DriverSideFile(raster_path, ".clr");
  const Status s = ReadColourFile(Sources(), info.path, &info.table);
  // One of GDAL's names is there unless VSI finds no file under it.
  const bool missing = s.code() == Status::Code::kCannotOpen && s.os_error() == ENOENT;
  // A local path counts as present only when it is a plain file.
  info.present = IsGdalName(info.path) ? !missing : KindOf(info.path) == FileKind::kFile;
  if (s.ok()) {
    info.entries = static_cast<int32_t>(info.table.size());
    return info;
  }
  // After a failed read `entries` stays 0, so the table must be empty too.
  info.table.clear();
  if (s.code() == Status::Code::kCorrupt) {
    info.problem = "holds a malformed number";
  } else if (info.present) {
    // An absent file leaves `problem` empty, since having no colour file is no fault.
    info.problem = "cannot be read (" + s.message() + ")";
  }
  return info;
}

}  // namespace omba::cli
