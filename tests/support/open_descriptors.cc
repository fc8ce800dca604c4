/*
 * Counts the /proc/self/fd entries, the scan's own descriptor and dot entries included; compare
 * counts only.
 */
#include "support/open_descriptors.h"

#include <dirent.h>

namespace omba::testing {

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

}  // namespace omba::testing
