// The files an extraction reads: the source raster and its colour file. No
// output is created over either of them under any name (the same full name,
// other letters where the platform ignores case, a link): the host would lose
// the raster or its colours. GuardRewrite compares names only; this asks the
// platform whether two names are one file.
#ifndef OMBALIB_HOSTAPI_INPUT_GUARD_H_
#define OMBALIB_HOSTAPI_INPUT_GUARD_H_

#include "hostapi/counted_string.h"

namespace omba {

class InputGuard {
 public:
  // `raster` is the open raster's full name; the colour file's is derived
  // from `source` as the colour step derives it.
  InputGuard(const Name& raster, const HostString& source);

  // True, with 311 recorded as for an open file, when `output` (a name about
  // to be created) is one of the inputs. A colour file that does not exist
  // is no input: its name may be written (the colour step, having read it,
  // says so).
  bool Refuses(const Name& output, bool colour_file_read = false) const;

 private:
  bool IsInput(const Name& target, bool colour_file_read) const;

  Name raster_;
  Name colours_;
};

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_INPUT_GUARD_H_
