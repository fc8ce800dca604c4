#include "hostapi/input_guard.h"

#include <span>
#include <string>

#include "hostapi/colour_table_file.h"
#include "hostapi/file_table.h"
#include "port/env.h"

namespace omba {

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
  if (!target.intact()) return false;
  const bool named = (raster_.intact() && target == raster_) ||
                     (colour_file_read && colours_.intact() && target == colours_);
  if (named) RefuseRewrite(target);
  return named;
}

// Asked once for both inputs.
bool InputGuard::RefusesExisting(const Name& target) const {
  if (!target.intact()) return false;
  std::string inputs[2];
  size_t count = 0;
  for (const Name* input : {&raster_, &colours_}) {
    if (input->intact()) inputs[count++] = input->str();
  }
  if (CurrentEnv()->FindSameFile(target.str(), std::span<const std::string>(inputs, count)) < 0) {
    return false;
  }
  RefuseRewrite(target);
  return true;
}

}  // namespace omba
