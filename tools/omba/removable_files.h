// The files the tool writes itself, opened so that an interruption can
// remove them while they are being written (port/file_system.h's
// CreateRemovableFile): the rasters of `pack` and `sample` and the small
// text files beside them. The library writes an extraction's files through
// Env::Removable().
#ifndef OMBA_TOOLS_OMBA_REMOVABLE_FILES_H_
#define OMBA_TOOLS_OMBA_REMOVABLE_FILES_H_

#include <memory>
#include <string>
#include <string_view>

#include "writer/omba_writer.h"

namespace omba::cli {

// A raster output for writer::RasterWriter::Open that creates `path`; it
// throws std::runtime_error as the writer's own files do ("cannot create
// <path>: <the OS's words>", "cannot write to ...", ...).
std::unique_ptr<writer::RasterOutput> RemovableRasterFile(const std::string& path);

// Writes `text` as the whole of `path`: "" when done, else the OS's words.
std::string WriteRemovableFile(const std::string& path, std::string_view text);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_REMOVABLE_FILES_H_
