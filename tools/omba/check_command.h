// `omba check FILE`: decodes every row, in sequence and, when the raster has
// a row index, also through the index, checks that both readings agree cell
// by cell, and reports the first row that fails by its number; with --json,
// as one object.
#ifndef OMBA_TOOLS_OMBA_CHECK_COMMAND_H_
#define OMBA_TOOLS_OMBA_CHECK_COMMAND_H_

#include <string>

namespace omba::cli {

struct CheckOptions {
  std::string file;
  bool json = false;
};

// Exit status 0 only for a sound raster: every row decodes, and the row
// index, when the header names one, is usable and agrees with the sequence;
// 1 for a fault or a file that is no raster to read.
int RunCheck(const CheckOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_CHECK_COMMAND_H_
