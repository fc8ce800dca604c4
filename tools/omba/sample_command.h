// `omba sample DIR`: a small sample in a folder of its own, made through the
// OMBA writer: elevation.OMB, a 16-bit elevation-like surface in metres with
// the sea as its excluded value 0 and a row index, and landcover.OMB, an
// 8-bit land-cover-like class map of the same grid with its colour file
// landcover.clr. Both lie on 30 m cells of a projected grid.
#ifndef OMBA_TOOLS_OMBA_SAMPLE_COMMAND_H_
#define OMBA_TOOLS_OMBA_SAMPLE_COMMAND_H_

#include <string>

namespace omba::cli {

struct SampleOptions {
  std::string folder;
};

int RunSample(const SampleOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_SAMPLE_COMMAND_H_
