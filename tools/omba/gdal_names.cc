/*
 * Recognises GDAL's file-system names by spelling alone, opening nothing, and words the refusal
 * given by a build without GDAL.
 */
#include "gdal_names.h"

namespace omba::cli {

bool IsGdalName(const std::string& name) {
  if (!name.starts_with("/vsi")) return false;
  size_t at = 4;
  while (at < name.size() && ((name[at] >= 'a' && name[at] <= 'z') ||
                              (name[at] >= '0' && name[at] <= '9') || name[at] == '_')) {
    ++at;
  }
  // At least one character must stand before the slash: "/vsimem/x" passes with `at` at 7,
  // "/vsi/x" fails at 4.
  return at > 4 && at < name.size() && name[at] == '/';
}

bool BuiltWithGdal() {
#ifdef OMBA_PACK_WITH_GDAL
  return true;
#else
  return false;
#endif
}

std::string LocalFilesOnly(const std::string& name) {
  return name + ": this omba is built without GDAL and reads and writes local files only";
}

}  // namespace omba::cli
