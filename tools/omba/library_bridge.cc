#include "library_bridge.h"

#include <filesystem>

#include "port/env.h"
#include "reader/colour_file.h"

namespace omba::cli {

ColourFileInfo InspectColourFile(const std::string& raster_path) {
  ColourFileInfo info;
  info.path = ColourFilePathFor(raster_path);
  const Status s = ReadColourFile(*Env::Default(), info.path, &info.table);
  info.present = std::filesystem::is_regular_file(info.path);
  if (s.ok()) {
    info.entries = static_cast<int32_t>(info.table.size());
    return info;
  }
  info.table.clear();
  if (s.code() == Status::Code::kCorrupt) {
    info.problem = "holds a malformed number";
  } else if (info.present) {
    info.problem = "cannot be read (" + s.message() + ")";
  }
  return info;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::exists(a, error) && std::filesystem::exists(b, error) &&
         std::filesystem::equivalent(a, b, error);
}

}  // namespace omba::cli
