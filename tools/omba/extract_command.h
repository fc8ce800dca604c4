// `omba extract SRC DST [--window L T R B] [--size COLS ROWS] [--host-header]
// [--byteorder-keyword]`: the extraction GetImage makes, through the reading
// core, with a ".hdr" that other GIS tools read right (or, with
// --host-header, the library's own), then what it wrote or why it failed.
#ifndef OMBA_TOOLS_OMBA_EXTRACT_COMMAND_H_
#define OMBA_TOOLS_OMBA_EXTRACT_COMMAND_H_

#include <string>
#include <vector>

#include "port/env.h"

namespace omba::cli {

struct ExtractOptions {
  std::string source;
  std::string destination;
  std::vector<double> window;  // empty, or left, top, right, bottom
  std::vector<int> size;       // empty, or columns, rows
  bool byteorder_keyword = false;
  bool host_header = false;  // the library's own ".hdr" bytes instead of the precise one
};

// Without a window the whole raster is extracted; without a size the window
// is written at the raster's own cell size. Exit status 0 on success. Every
// read, write and rename of the raster and the outputs goes through `env`,
// by default one whose staged files an interruption can remove while they
// are open.
int RunExtract(const ExtractOptions& options, Env* env = Env::Removable());

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_EXTRACT_COMMAND_H_
