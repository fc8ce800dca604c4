#include "hostapi/input_guard.h"

#include "files/env.h"
#include "files/file_table.h"

namespace omba {
namespace {

bool SameFile(const Name& a, const Name& b) {
  return a.intact() && b.intact() && (a == b || CurrentEnv()->SameFile(a.str(), b.str()));
}

}  // namespace

Name ColourFileName(const HostString& source) {
  Name name;
  name.Assign(source, kNameCapacity);
  ApplyExtension(name, ".clr", true);
  return name;
}

InputGuard::InputGuard(const Name& raster, const HostString& source)
    : raster_(), colours_(ColourFileName(source)) {
  raster_.Assign(raster);
  ExpandPath(colours_);
  ApplyExtension(colours_, ".CLR", false);
}

bool InputGuard::Refuses(const Name& output) const {
  Name target;
  target.Assign(output);
  ExpandPath(target);
  if (!SameFile(target, raster_) && !SameFile(target, colours_)) return false;
  HostString message;
  message.Assign("Attempt to REWRITE open file - ");
  message.Append(target);
  AddMessage(message.view());
  ErrorCode = kErrorRewrite;
  return true;
}

}  // namespace omba
