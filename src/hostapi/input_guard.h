// The files an extraction reads: the source raster and its colour file. No
// output is created over either of them under any name (the same full name,
// other letters where the platform ignores case, a link): the host would lose
// the raster or its colours. GuardRewrite compares names only; this compares
// the inputs' names too, and asks the platform whether a file an output would
// replace is one of them. An output the platform creates as a new file is
// none of them, and costs no such question (CreateTextFile, CreateBinaryFile).
// The raster is asked through the file the call holds open, the colour file
// (read only later) by its name.
#ifndef OMBALIB_HOSTAPI_INPUT_GUARD_H_
#define OMBALIB_HOSTAPI_INPUT_GUARD_H_

#include <memory>

#include "hostapi/counted_string.h"
#include "port/env.h"

namespace omba {

class RasterFile;

class InputGuard {
 public:
  // `raster` is the open raster, which outlives the guard; the colour
  // file's name is derived from `source` as the colour step derives it.
  InputGuard(const RasterFile& raster, const HostString& source);

  // True, with 311 recorded as for an open file, when `output` (a name about
  // to be created) made a full name is the raster's, or the colour file's
  // once the colour step read it. A colour file that does not exist is no
  // input: its name may be written.
  bool Refuses(const Name& output, bool colour_file_read = false) const;
  // True, with 311 recorded, when the existing file `target` (a full name)
  // reaches is one of the inputs under another name. The inputs are
  // identified at the first such question and kept for the guard's life
  // (one call), so that outputs that all replace files ask it once.
  bool RefusesExisting(const Name& target) const;
  // As RefusesExisting, for the file `output` open under the name `target`:
  // asked of the open file, not of its name.
  bool RefusesOpened(const Name& target, WritableFile& output) const;

 private:
  // True, with 311 recorded, when `output` is one of the inputs; false for
  // nullptr (a file not identified).
  bool RefusesIdentity(const Name& target, const FileIdentity* output) const;

  const RasterFile& raster_file_;
  Name raster_;
  Name colours_;
  // The identities of the raster and colours_ (nullptr where a name reaches
  // no file or the platform cannot tell), once identified_.
  mutable bool identified_ = false;
  mutable std::unique_ptr<FileIdentity> identities_[2];
};

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_INPUT_GUARD_H_
