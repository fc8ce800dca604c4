#include "library_bridge.h"

#include "platform.h"
#include "port/env.h"
#include "reader/colour_file.h"

namespace omba::cli {

ColourFileInfo InspectColourFile(const std::string& raster_path) {
  ColourFileInfo info;
  info.path = ColourFilePathFor(raster_path);
  std::vector<ColourEntry> entries;
  const Status s = ReadColourFile(*Env::Default(), info.path, &entries);
  info.present = KindOf(info.path) == FileKind::kFile;
  if (s.ok()) {
    info.entries = static_cast<int32_t>(entries.size());
  } else if (s.code() == Status::Code::kCorrupt) {
    info.problem = "holds a malformed number";
  } else if (info.present) {
    info.problem = "cannot be read (" + s.message() + ")";
  }
  return info;
}

bool SameFile(const std::string& a, const std::string& b) { return Env::Default()->SameFile(a, b); }

}  // namespace omba::cli
