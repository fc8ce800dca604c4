#include "hostapi/input_guard.h"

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

bool InputGuard::RefusesExisting(const Name& target) const {
  if (!target.intact()) return false;
  Env* env = CurrentEnv();
  const std::unique_ptr<FileIdentity> output = env->IdentifyFile(target.str());
  if (!output) return false;
  if (!identified_) {
    identified_ = true;
    const Name* inputs[] = {&raster_, &colours_};
    for (size_t i = 0; i < 2; ++i) {
      if (inputs[i]->intact()) identities_[i] = env->IdentifyFile(inputs[i]->str());
    }
  }
  for (const std::unique_ptr<FileIdentity>& input : identities_) {
    if (input && output->SameAs(*input)) {
      RefuseRewrite(target);
      return true;
    }
  }
  return false;
}

}  // namespace omba
