#include "hostapi/input_guard.h"

#include <span>
#include <string>

#include "hostapi/colour_table_file.h"
#include "hostapi/file_table.h"
#include "port/env.h"

namespace omba {
namespace {}  // namespace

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
  if (!IsInput(target, colour_file_read)) return false;
  RefuseRewrite(target);
  return true;
}

// The same full name as an input known to exist, or whatever the platform
// says reaches an input: asked once for both, and only when the names differ.
bool InputGuard::IsInput(const Name& target, bool colour_file_read) const {
  if (!target.intact()) return false;
  if (raster_.intact() && target == raster_) return true;
  if (colour_file_read && colours_.intact() && target == colours_) return true;
  std::string inputs[2];
  size_t count = 0;
  for (const Name* input : {&raster_, &colours_}) {
    if (input->intact()) inputs[count++] = input->str();
  }
  return CurrentEnv()->FindSameFile(target.str(), std::span<const std::string>(inputs, count)) >= 0;
}

}  // namespace omba
