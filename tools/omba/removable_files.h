// The files the tool writes itself, opened so that an interruption can
// remove them while they are being written: the rasters of `pack` and
// `sample` and the copies beside an extraction through an Env
// (Env::Removable() outside the tests), the small text files beside them
// through port/file_system.h's CreateRemovableFile.
// The library writes an extraction's files through Env::Removable().
#ifndef OMBA_TOOLS_OMBA_REMOVABLE_FILES_H_
#define OMBA_TOOLS_OMBA_REMOVABLE_FILES_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "port/env.h"
#include "port/status.h"
#include "writer/omba_writer.h"

namespace omba::cli {

// A raster output for writer::RasterWriter::Open that creates `path`
// through `env`; a failure names `path` and the OS's reason.
Status CreateRasterOutput(Env& env, const std::string& path,
                          std::unique_ptr<writer::RasterOutput>* output);

// Writes `text` as the whole of `path`: "" when done, else the OS's words.
std::string WriteRemovableFile(const std::string& path, std::string_view text);

// A whole file read, and a whole file written (created or replaced), through
// `env`: so that a file written through Env::Removable() can be removed by
// an interruption while it is written, and a test's Env sees each step. ""
// when done, else the OS's words (the Env's sentence where it gives no
// error number). A file of more than `largest` bytes is not read.
std::string ReadThrough(Env& env, const std::string& path, std::string* text,
                        int64_t largest = std::numeric_limits<int64_t>::max());
std::string WriteThrough(Env& env, const std::string& path, const std::string& text);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_REMOVABLE_FILES_H_
