/*
 * Tells whether an output would land on a file the extraction reads, first by full name, then by
 * platform identity. The constructor fixes both input names; the existing-file and open-file
 * questions share one identity comparison. A match records the refusal before returning true.
 */
#include "hostapi/input_guard.h"

#include "hostapi/colour_table_file.h"
#include "hostapi/file_table.h"
#include "hostapi/raster_file.h"
#include "port/env.h"

namespace omba {

InputGuard::InputGuard(const RasterFile& raster, const HostString& source)
    : raster_file_(raster), raster_(), colours_(ColourFileNameFor(source)) {
  raster_.Assign(raster.name);
  ExpandPath(colours_);
  ApplyExtension(colours_, ".CLR", false);
}

bool InputGuard::Refuses(const Name& output, bool colour_file_read) const {
  Name target;
  target.Assign(output);
  ExpandPath(target);
  // A name cut to fit could equal another without meaning the same file, so it is not judged here;
  // CreateNamed later opens nothing for it.
  if (!target.intact()) return false;
  const bool named = (raster_.intact() && target == raster_) ||
                     (colour_file_read && colours_.intact() && target == colours_);
  if (named) RefuseRewrite(target);
  return named;
}

bool InputGuard::RefusesExisting(const Name& target) const {
  if (!target.intact()) return false;
  return RefusesIdentity(target, CurrentEnv()->IdentifyFile(target.str()).get());
}

bool InputGuard::RefusesOpened(const Name& target, WritableFile& output) const {
  return RefusesIdentity(target, output.Identify().get());
}

bool InputGuard::RefusesIdentity(const Name& target, const FileIdentity* output) const {
  if (output == nullptr) return false;
  if (!identified_) {
    // Set before the lookups, so an input that yields no identity stays nullptr and is not looked
    // up again.
    identified_ = true;
    identities_[0] = raster_file_.Identify();
    if (colours_.intact()) identities_[1] = CurrentEnv()->IdentifyFile(colours_.str());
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
