// `omba extract SRC DST [--window L T R B] [--size COLS ROWS]
// [--byteorder-keyword]`: one GetImage call, then what it wrote (the size
// from the ".hdr", the clipped window), or, when it failed, the messages the
// file layer recorded during the call.
#ifndef OMBA_TOOLS_OMBA_EXTRACT_COMMAND_H_
#define OMBA_TOOLS_OMBA_EXTRACT_COMMAND_H_

#include <string>
#include <vector>

namespace omba::cli {

struct ExtractOptions {
  std::string source;
  std::string destination;
  std::vector<double> window;  // empty, or left, top, right, bottom
  std::vector<int> size;       // empty, or columns, rows
  bool byteorder_keyword = false;
};

// Without a window the whole raster is extracted; without a size the window
// is written at the raster's own cell size. Exit status 0 on success.
int RunExtract(const ExtractOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_EXTRACT_COMMAND_H_
