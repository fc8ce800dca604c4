/*
 * Reads a raster's header with one ReadFileStart call into a stack buffer, then decodes and
 * normalises it; *header is written only on success.
 */
#include "hostapi/header_probe.h"

#include "hostapi/file_io.h"
#include "hostapi/file_table.h"

namespace omba {

bool ProbeHeader(const HostString& name, RasterHeader* header) {
  HostString probed;
  probed.Assign(name);
  ApplyExtension(probed, ".OMB", false);
  if (!probed.intact()) return false;  // a name that had to be cut opens nothing
  uint8_t bytes[kHeaderSize];
  int32_t got = 0;
  const Status s =
      CurrentEnv()->ReadFileStart(probed.str(), OpenMode::kReadRaster, kHeaderSize, bytes, &got);
  if (s.code() == Status::Code::kCannotOpen) return false;
  // A failed open has already answered false; every other status goes to Check.
  Check(s);
  if (got < kHeaderSize) return false;
  *header = DecodeRasterHeader(bytes);
  NormaliseHeader(*header);
  return true;
}

}  // namespace omba
