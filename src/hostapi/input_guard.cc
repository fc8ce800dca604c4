#include "hostapi/input_guard.h"

#include "hostapi/colour_table_file.h"
#include "hostapi/file_table.h"
#include "port/env.h"

namespace omba {
namespace {

// One file under two names: the same full name of a file known to exist, or
// whatever the platform says reaches one file.
bool SameFile(const Name& a, const Name& b, bool b_exists) {
  if (!a.intact() || !b.intact()) return false;
  return (b_exists && a == b) || CurrentEnv()->SameFile(a.str(), b.str());
}

}  // namespace

InputGuard::InputGuard(const Name& raster, const HostString& source)
    : raster_(), colours_(ColourFileNameFor(source)) {
  raster_.Assign(raster);
  ExpandPath(colours_);
  ApplyExtension(colours_, ".CLR", false);
}

bool InputGuard::Refuses(const Name& output, bool colour_file_read) const {
  Name target;
  target.Assign(output);
  ExpandPath(target);
  if (!SameFile(target, raster_, true) && !SameFile(target, colours_, colour_file_read)) {
    return false;
  }
  RefuseRewrite(target);
  return true;
}

}  // namespace omba
